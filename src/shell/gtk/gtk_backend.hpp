// The shell's backend on GTK 3 with WebKitGTK 4.1: a GtkWindow holding one WebKitWebView whose
// page comes from a custom URI scheme and talks to us through a script message handler.
#pragma once

#include <memory>
#include <optional>

#include "shell/backend.hpp"
#include "shell/gtk/gtk_api.hpp"

namespace kalmira::gtk {

class GtkBackend final : public ShellBackend {
 public:
  // Loads the libraries, names the application and connects to the display.
  static Result<std::unique_ptr<GtkBackend>> create(const Identity& identity);
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  Status create_window(const WindowDefinition& window, const WebViewSettings& web_view, const PageSetup& page,
                       PageHooks hooks) override;
  void evaluate_script(const std::string& script) override;
  Status open_externally(std::string_view url) override;
  MainThreadQueue::Waker main_thread_waker() override;
  int run() override;
  void quit(int status) override;

  Status minimize() override;
  Status toggle_maximize() override;
  Status start_dragging() override;
  WindowFacts window_facts() const override;

 private:
  explicit GtkBackend(std::shared_ptr<const GtkApi> api) : api_(std::move(api)) {}

  // Signal handlers; `self` is the backend.
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_drawn(GtkWidget* widget, cairo_t* cairo, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  void create_context(const PageSetup& page);
  Status create_content_manager(const PageSetup& page);
  void create_view(const WebViewSettings& web_view);
  void create_toplevel(const WindowDefinition& window);
  void paint_background(const Colour& colour);
  void connect(gpointer instance, const char* signal, GCallback handler, bool after = false);
  void answer_request(WebKitURISchemeRequest* request);

  // The primary-button press the page may turn into a window move, while the button is down.
  struct Press {
    guint button;
    gint root_x, root_y;
    guint32 time;
  };

  std::shared_ptr<const GtkApi> api_;
  PageHooks hooks_;
  bool first_click_activates_only_ = true;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  std::optional<Colour> background_;
  bool fill_under_ = false;  // the window has alpha: the colour goes under the view, after it drew
  std::optional<Press> press_;
  bool swallow_release_ = false;
  bool running_ = false;
  bool quit_requested_ = false;
  int exit_status_ = 0;
};

}  // namespace kalmira::gtk
