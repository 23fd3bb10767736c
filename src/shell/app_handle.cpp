/*
 * Carries events and exit requests from any thread onto the main thread. Each call copies what it
 * needs into a closure and posts it to the shared queue. The closure reaches the shell only
 * through a weak pointer, so work that runs after the shell is gone does nothing.
 */
#include "shell/app_handle.hpp"

#include "shell/bridge_protocol.hpp"

namespace kalmira {

AppHandle::AppHandle(Identity identity, std::shared_ptr<MainThreadQueue> queue,
                     std::shared_ptr<Subscriptions> subscriptions, std::weak_ptr<ShellEndpoint> endpoint)
    : identity_(std::move(identity)),
      queue_(std::move(queue)),
      subscriptions_(std::move(subscriptions)),
      endpoint_(std::move(endpoint)) {}

Status AppHandle::emit(std::string_view name, std::string payload_json) {
  // The listeners are read now, on the calling thread, so a subscription added after this call
  // does not receive this event.
  std::vector<std::int64_t> listeners = subscriptions_->live_for(name);
  if (listeners.empty()) return {};

  const bool posted =
      queue_->post([endpoint = endpoint_, subscriptions = subscriptions_, listeners = std::move(listeners),
                    name = std::string(name), payload = std::move(payload_json)] {
        const auto shell = endpoint.lock();
        if (!shell) return;
        for (const std::int64_t subscription : listeners) {
          // A listener that went away while the event travelled does not get it.
          if (subscriptions->is_live(subscription)) {
            shell->send_to_page(bridge::event_envelope(name, subscription, payload));
          }
        }
      });
  if (!posted) return fail("the application has ended");
  return {};
}

bool AppHandle::request_exit(int status) {
  return queue_->post([endpoint = endpoint_, status] {
    if (const auto shell = endpoint.lock()) shell->quit(status);
  });
}

}  // namespace kalmira
