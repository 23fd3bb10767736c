// Work handed to the main thread from any thread, run there one task at a time in the order
// posted. The platform supplies how the main loop is woken; the queue keeps the order itself, so it
// does not depend on how the platform orders its own wake-ups.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace kalmira {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  using Task = std::function<void()>;
  // Arranges for the given call to happen once on the main thread, soon. Callable from any thread.
  using Waker = std::function<void(Task)>;

  static std::shared_ptr<MainThreadQueue> create(Waker waker);

  // False once the queue is closed (the event loop has ended): the task is dropped.
  bool post(Task task);

  // Main thread: runs what was posted so far, in order.
  void run_pending();

  // Main thread: refuses everything posted from now on and forgets what is still waiting.
  void close();

 private:
  explicit MainThreadQueue(Waker waker) : waker_(std::move(waker)) {}

  const Waker waker_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

}  // namespace kalmira
