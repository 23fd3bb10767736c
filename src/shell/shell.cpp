/*
 * Builds and runs the one-window shell: the builder fixes the link-opener flag and command
 * handler, gets a backend, and hands out a shell only after it has opened its window. Opening
 * wires the subscriptions, the main-thread queue, the app handle and the bridge together. It then
 * gives the backend hooks that route page messages, asset requests, navigations, page loads and
 * close requests back into the shell.
 */
#include "shell/shell.hpp"

#include "shell/bridge_protocol.hpp"
#include "shell/drag_region_script.hpp"
#include "shell/navigation_policy.hpp"

namespace kalmira {

Shell::Builder& Shell::Builder::with_link_opener() {
  link_opener_ = true;
  return *this;
}

Shell::Builder& Shell::Builder::with_command_handler(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

Result<std::shared_ptr<Shell>> Shell::Builder::build(ShellConfig config) {
  auto backend = create_platform_backend(config.identity);
  if (!backend) return fail(backend.error());
  return build(std::move(config), std::move(*backend));
}

Result<std::shared_ptr<Shell>> Shell::Builder::build(ShellConfig config, std::unique_ptr<ShellBackend> backend) {
  if (config.assets == nullptr) return fail("the configuration has no page assets");
  // The constructor is private, so make_shared cannot reach it. open() runs only once the
  // shared_ptr owns the shell, because weak_from_this() is empty before that and the app handle
  // would get no way back to it.
  std::shared_ptr<Shell> shell(new Shell(std::move(config), link_opener_, std::move(backend)));
  if (auto opened = shell->open(commands_); !opened) return fail(opened.error());
  return shell;
}

Shell::Shell(ShellConfig config, bool link_opener, std::unique_ptr<ShellBackend> backend)
    : config_(std::move(config)), link_opener_(link_opener), backend_(std::move(backend)) {}

Shell::~Shell() {
  // Whatever is still on its way to the main thread has nowhere to go.
  if (queue_) queue_->close();
}

Status Shell::open(CommandHandler commands) {
  // Each piece is made before the one that takes it: the app handle takes the queue and the
  // subscriptions, and the bridge takes the app handle.
  subscriptions_ = std::make_shared<Subscriptions>();
  queue_ = MainThreadQueue::create(backend_->main_thread_waker());
  app_ = std::make_shared<AppHandle>(config_.identity, queue_, subscriptions_, weak_from_this());
  // The permissions reference points into the const config_ or at the shared empty set, so it
  // stays valid as long as the shell.
  bridge_.emplace(config_.window.label, permissions_of(config_.grants, config_.window.label), config_.window,
                  subscriptions_, std::move(commands), *backend_, app_,
                  [this](const std::string& message) { send_to_page(message); });

  PageSetup page{
      .scheme = kScheme,
      .start_url = std::string(kOrigin) + config_.window.start_path,
      .message_handler = std::string(bridge::kMessageHandler),
      .document_start_scripts = {std::string(kDragRegionScript)},
  };
  PageHooks hooks{
      .on_message = [this](std::string_view text) { bridge_->handle_message(text); },
      .on_request = [this](std::string_view path) { return serve_asset(*config_.assets, path); },
      .on_navigation = [this](std::string_view url) { return navigation_allowed(url); },
      .on_page_load_started = [this] { subscriptions_->clear(); },
      .on_close_requested = [this] { quit(0); },
  };
  return backend_->create_window(config_.window, config_.web_view, page, std::move(hooks));
}

int Shell::run() {
  const int status = backend_->run();
  queue_->close();
  return status;
}

void Shell::send_to_page(const std::string& message_json) {
  backend_->evaluate_script(bridge::delivery_script(message_json));
}

void Shell::quit(int status) { backend_->quit(status); }

// Returning true lets the window load the address. An external open also returns false, so the
// window stays where it is, and the final return covers values outside the enum.
bool Shell::navigation_allowed(std::string_view url) {
  const auto& permissions = permissions_of(config_.grants, config_.window.label);
  switch (decide_navigation(url, kOrigin, permissions, link_opener_)) {
    case NavigationDecision::Allow:
      return true;
    case NavigationDecision::OpenExternally:
      // Opening is the desktop's business; a failure there leaves the page as it is.
      (void)backend_->open_externally(url);
      return false;
    case NavigationDecision::Refuse:
      return false;
  }
  return false;
}

}  // namespace kalmira
