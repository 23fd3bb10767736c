/*
 * Pending tasks are taken as one batch under the lock and run outside it. A task may therefore
 * post again, and that task lands in a fresh batch with its own wake-up. `post` asks the waker
 * only when no wake-up is already pending, and `close` refuses later posts.
 */
#include "shell/main_thread_queue.hpp"

namespace kalmira {

std::shared_ptr<MainThreadQueue> MainThreadQueue::create(Waker waker) {
  return std::shared_ptr<MainThreadQueue>(new MainThreadQueue(std::move(waker)));
}

bool MainThreadQueue::post(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    wake = !std::exchange(wake_pending_, true);
  }
  // One wake-up per batch: the main thread takes everything queued when it runs.
  if (wake) waker_([self = shared_from_this()] { self->run_pending(); });
  return true;
}

void MainThreadQueue::run_pending() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    // The lock is released before any task runs, so a task that calls `post` does not deadlock on
    // the mutex.
    batch.swap(tasks_);
    wake_pending_ = false;
  }
  for (Task& task : batch) task();
}

void MainThreadQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // The dropped tasks are destroyed when `dropped` leaves scope, after the lock is released.
    dropped.swap(tasks_);
  }
}

}  // namespace kalmira
