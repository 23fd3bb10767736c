// The web-view shell: one window showing the embedded page, the bridge between page and native
// code, and the event loop on the main thread. Built once per start on the window path:
//
//   auto shell = Shell::Builder().with_link_opener().with_command_handler(handler).build(config);
//   return (*shell)->run();
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "shell/commands.hpp"
#include "shell/shell_config.hpp"

namespace kalmira {

class Shell final : public ShellEndpoint, public std::enable_shared_from_this<Shell> {
 public:
  class Builder {
   public:
    // Links to other origins go to the desktop's default handler (as far as the window's
    // permissions allow) instead of being dropped.
    Builder& with_link_opener();
    // The handler of the page's commands; without one every command is unknown.
    Builder& with_command_handler(CommandHandler handler);
    // Creates the window with its page on the main thread, on the platform's backend.
    Result<std::shared_ptr<Shell>> build(ShellConfig config);
    // The same on a given backend.
    Result<std::shared_ptr<Shell>> build(ShellConfig config, std::unique_ptr<ShellBackend> backend);

   private:
    bool link_opener_ = false;
    CommandHandler commands_;
  };

  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Main thread. Runs the event loop until the application is asked to end; gives the status it
  // ends with. Afterwards events and exit requests are refused.
  int run();

  const std::shared_ptr<AppHandle>& app() const { return app_; }
  const ShellConfig& config() const { return config_; }

  // ShellEndpoint, main thread.
  void send_to_page(const std::string& message_json) override;
  void quit(int status) override;

  // The origin the page is served from.
  static constexpr const char* kScheme = "kalmira";
  static constexpr const char* kOrigin = "kalmira://app";

 private:
  Shell(ShellConfig config, bool link_opener, std::unique_ptr<ShellBackend> backend);
  Status open(CommandHandler commands);
  bool navigation_allowed(std::string_view url);

  const ShellConfig config_;
  const bool link_opener_;
  std::shared_ptr<Subscriptions> subscriptions_;
  std::shared_ptr<MainThreadQueue> queue_;
  std::shared_ptr<AppHandle> app_;
  std::optional<Bridge> bridge_;
  std::unique_ptr<ShellBackend> backend_;  // last: goes first, before what its callbacks reach
};

}  // namespace kalmira
