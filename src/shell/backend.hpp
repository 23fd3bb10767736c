// What the shell needs of a platform: one window hosting a web view whose page is served from the
// program's own origin, a channel for the page's messages, the window operations the page may
// ask for, and the event loop. One implementation per platform (src/shell/gtk/ for GTK 3 with
// WebKitGTK); the core of the shell never sees a toolkit type.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/asset_table.hpp"
#include "shell/main_thread_queue.hpp"
#include "shell/shell_config.hpp"

namespace kalmira {

// The core's answers to what happens in the web view; all called on the main thread.
struct PageHooks {
  std::function<void(std::string_view message)> on_message;              // a text posted to the handler
  std::function<Result<ServedAsset>(std::string_view path)> on_request;  // a request to the page's origin
  // Whether a navigation of the page (a link, a script, a new window) may happen in the web view.
  std::function<bool(std::string_view url)> on_navigation;
  std::function<void()> on_page_load_started;  // the page's listeners are gone
  std::function<void()> on_close_requested;    // the window's close was asked for by the desktop
};

// How the page is reached: its scheme and address, the name of its message handler, and the
// scripts that run at document start in every page.
struct PageSetup {
  std::string scheme;
  std::string start_url;
  std::string message_handler;
  std::vector<std::string> document_start_scripts;
};

// Facts about the window for the page's read-only queries.
struct WindowFacts {
  int inner_width = 0, inner_height = 0;  // logical pixels
  int outer_width = 0, outer_height = 0;
  int inner_x = 0, inner_y = 0, outer_x = 0, outer_y = 0;
  double scale_factor = 1.0;
  bool minimized = false, maximized = false, fullscreen = false, focused = false, visible = false;
  bool decorated = false, resizable = false;
  std::string title;
};

// The window operations that the page can reach (each checked against its permissions first).
class WindowOperations {
 public:
  virtual ~WindowOperations() = default;
  virtual Status minimize() = 0;
  virtual Status toggle_maximize() = 0;
  // Moves the window with the pointer, from the primary-button press the page just received.
  virtual Status start_dragging() = 0;
  virtual WindowFacts window_facts() const = 0;
};

class ShellBackend : public WindowOperations {
 public:
  // Main thread. Creates the window with its web view and starts loading the page.
  virtual Status create_window(const WindowDefinition& window, const WebViewSettings& web_view, const PageSetup& page,
                               PageHooks hooks) = 0;
  // Main thread. Runs a script in the page, without waiting for it; scripts run in the order given.
  virtual void evaluate_script(const std::string& script) = 0;
  // Main thread. Hands an address to the desktop's default handler for it.
  virtual Status open_externally(std::string_view url) = 0;
  // How another thread gets work onto the main thread; usable from any thread at any time.
  virtual MainThreadQueue::Waker main_thread_waker() = 0;
  // Main thread. Runs the event loop until quit() is called; gives the status passed to quit().
  virtual int run() = 0;
  virtual void quit(int status) = 0;
};

// The backend of the platform the program was built for. Loads the platform's GUI libraries,
// which only the window path needs, and connects to the display; fails naming what is missing.
Result<std::unique_ptr<ShellBackend>> create_platform_backend(const Identity& identity);

}  // namespace kalmira
