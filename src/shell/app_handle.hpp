// The application handle: what native code holds to reach the page and the event loop from any
// thread. Page commands receive it with every call; the provisioning worker keeps it (shared) for
// the whole of its run and sends its events through it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "shell/main_thread_queue.hpp"
#include "shell/shell_config.hpp"
#include "shell/subscriptions.hpp"

namespace kalmira {

// The main-thread side that the handle reaches through the queue.
class ShellEndpoint {
 public:
  virtual ~ShellEndpoint() = default;
  virtual void send_to_page(const std::string& message_json) = 0;
  virtual void quit(int status) = 0;
};

class AppHandle final : public EventSink {
 public:
  AppHandle(Identity identity, std::shared_ptr<MainThreadQueue> queue, std::shared_ptr<Subscriptions> subscriptions,
            std::weak_ptr<ShellEndpoint> endpoint);

  // Any thread. Delivers the event to every subscription live at this moment, on the main thread
  // and in the order of sending; with no subscription the event is dropped (no backlog). Fails
  // once the event loop has ended.
  Status emit(std::string_view name, std::string payload_json) override;

  // Any thread. Asks the event loop to end with `status`; false when the loop is gone already.
  bool request_exit(int status);

  const Identity& identity() const { return identity_; }

  // Set while a background run that must not overlap another one is under way. The page commands
  // own its meaning; it lives here because the handle is what such a run keeps alive.
  std::atomic<bool>& background_run_active() { return background_run_active_; }

 private:
  const Identity identity_;
  const std::shared_ptr<MainThreadQueue> queue_;
  const std::shared_ptr<Subscriptions> subscriptions_;
  const std::weak_ptr<ShellEndpoint> endpoint_;
  std::atomic<bool> background_run_active_{false};
};

}  // namespace kalmira
