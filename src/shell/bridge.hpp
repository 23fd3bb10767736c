// The native end of the bridge for one window's page: acts on each message the page posts and
// answers it. Runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/backend.hpp"
#include "shell/commands.hpp"
#include "shell/permissions.hpp"
#include "shell/subscriptions.hpp"

namespace kalmira {

class Bridge {
 public:
  using Send = std::function<void(const std::string& message_json)>;

  Bridge(std::string window_label, const Permissions& permissions, const WindowDefinition& window,
         std::shared_ptr<Subscriptions> subscriptions, CommandHandler commands, WindowOperations& operations,
         std::shared_ptr<AppHandle> app, Send send);

  void handle_message(std::string_view text);

 private:
  void invoke(std::int64_t id, const std::string& command, std::string arguments_json);
  void listen(std::int64_t id, const std::string& event);
  void unlisten(std::int64_t id, const std::string& event, std::int64_t subscription);
  void window_operation(std::int64_t id, const std::string& operation);
  Result<std::string> perform(const std::string& operation);
  // The one answer to every window operation the page may not or cannot have performed.
  std::string refusal(const std::string& operation) const;

  void answer(std::int64_t id, const Result<std::string>& outcome);

  const std::string window_label_;
  const Permissions& permissions_;
  const WindowDefinition& window_;
  const std::shared_ptr<Subscriptions> subscriptions_;
  const CommandHandler commands_;
  WindowOperations& operations_;
  const std::shared_ptr<AppHandle> app_;
  const Send send_;
};

}  // namespace kalmira
