#include "shell/gtk/gtk_backend.hpp"

#include <string>

namespace kalmira::gtk {

namespace {

gboolean run_task_once(gpointer task) {
  (*static_cast<MainThreadQueue::Task*>(task))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer task) { delete static_cast<MainThreadQueue::Task*>(task); }

void delete_body(gpointer body) { delete static_cast<std::string*>(body); }

std::string take_error(const GtkApi& api, GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) api.g_error_free(error);
  return text;
}

}  // namespace

Result<std::unique_ptr<GtkBackend>> GtkBackend::create(const Identity& identity) {
  auto api = load_gtk_api();
  if (!api) return fail(api.error());
  const GtkApi& gtk = **api;

  // The identifier names the application towards the desktop (the window's class); it must be
  // set before the toolkit starts.
  gtk.g_set_prgname(identity.identifier.c_str());
  gtk.g_set_application_name(identity.product_name.c_str());
  if (!gtk.gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open a display (neither DISPLAY nor WAYLAND_DISPLAY leads to one)");
  }
  return std::unique_ptr<GtkBackend>(new GtkBackend(std::move(*api)));
}

GtkBackend::~GtkBackend() {
  // Nothing the window does while it goes may reach the shell, which is going too.
  hooks_ = PageHooks{};
  if (window_ != nullptr) api_->gtk_widget_destroy(window_);
}

void GtkBackend::connect(gpointer instance, const char* signal, GCallback handler, bool after) {
  api_->g_signal_connect_data(instance, signal, handler, this, nullptr,
                              after ? G_CONNECT_AFTER : static_cast<GConnectFlags>(0));
}

Status GtkBackend::create_window(const WindowDefinition& window, const WebViewSettings& web_view, const PageSetup& page,
                                 PageHooks hooks) {
  hooks_ = std::move(hooks);
  first_click_activates_only_ = web_view.first_click_activates_only;
  // WebKitGTK has no zoom shortcuts of its own, and its drop handling stays as it is.
  if (!web_view.ephemeral || web_view.zoom_shortcuts || web_view.extensions || !web_view.drop_handling) {
    return fail("this web view is always ephemeral, without zoom shortcuts or extensions, with drops handled");
  }
  create_context(page);
  if (auto content = create_content_manager(page); !content) return content;
  create_view(web_view);
  create_toplevel(window);
  if (window.background) paint_background(*window.background);

  // Loading starts before the window is mapped, so the web process starts meanwhile.
  api_->webkit_web_view_load_uri(view_, page.start_url.c_str());
  if (window.visible) {
    api_->gtk_widget_show_all(window_);
    if (window.focused) api_->gtk_window_present(GTK_WINDOW(window_));
  }
  return {};
}

void GtkBackend::create_context(const PageSetup& page) {
  const GtkApi& gtk = *api_;
  // An ephemeral context keeps cookies, storage and caches in memory only: every start begins
  // empty. No web-process extensions directory is set, so no extension is ever loaded.
  context_ = GObjectPtr<WebKitWebContext>(api_.get(), gtk.webkit_web_context_new_ephemeral());
  gtk.webkit_web_context_register_uri_scheme(context_.get(), page.scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = gtk.webkit_web_context_get_security_manager(context_.get());
  // Secure, so the page has a secure context; CORS-enabled, so module scripts load from it.
  gtk.webkit_security_manager_register_uri_scheme_as_secure(security, page.scheme.c_str());
  gtk.webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page.scheme.c_str());
}

// The page's message handler and the scripts that run before the page's own.
Status GtkBackend::create_content_manager(const PageSetup& page) {
  const GtkApi& gtk = *api_;
  content_ = GObjectPtr<WebKitUserContentManager>(api_.get(), gtk.webkit_user_content_manager_new());
  const std::string message_signal = "script-message-received::" + page.message_handler;
  connect(content_.get(), message_signal.c_str(), G_CALLBACK(on_script_message));
  if (!gtk.webkit_user_content_manager_register_script_message_handler(content_.get(), page.message_handler.c_str())) {
    return fail("cannot register the page's message handler");
  }
  for (const std::string& source : page.document_start_scripts) {
    WebKitUserScript* script =
        gtk.webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    gtk.webkit_user_content_manager_add_script(content_.get(), script);
    gtk.webkit_user_script_unref(script);
  }
  return {};
}

void GtkBackend::create_view(const WebViewSettings& web_view) {
  const GtkApi& gtk = *api_;
  view_ = static_cast<WebKitWebView*>(gtk.g_object_new(gtk.webkit_web_view_get_type(), "web-context", context_.get(),
                                                       "user-content-manager", content_.get(), nullptr));
  WebKitSettings* settings = gtk.webkit_web_view_get_settings(view_);
  gtk.webkit_settings_set_enable_javascript(settings, web_view.scripts_enabled ? TRUE : FALSE);
  gtk.webkit_settings_set_enable_developer_extras(settings, FALSE);
  connect(view_, "decide-policy", G_CALLBACK(on_decide_policy));
  connect(view_, "load-changed", G_CALLBACK(on_load_changed));
  connect(view_, "button-press-event", G_CALLBACK(on_button_press));
  connect(view_, "button-release-event", G_CALLBACK(on_button_release));
}

void GtkBackend::create_toplevel(const WindowDefinition& window) {
  const GtkApi& gtk = *api_;
  window_ = gtk.gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* toplevel = GTK_WINDOW(window_);
  gtk.gtk_window_set_title(toplevel, window.title.c_str());
  // By name from the icon theme: the window has its icon even where the desktop cannot match it
  // to the desktop entry.
  if (!window.icon_name.empty()) gtk.gtk_window_set_icon_name(toplevel, window.icon_name.c_str());
  gtk.gtk_window_set_decorated(toplevel, window.decorated ? TRUE : FALSE);
  gtk.gtk_window_set_resizable(toplevel, window.resizable ? TRUE : FALSE);
  gtk.gtk_window_set_accept_focus(toplevel, TRUE);
  if (window.centred) gtk.gtk_window_set_position(toplevel, GTK_WIN_POS_CENTER);
  // A window that cannot be resized takes the size its content asks for: the page's inner size.
  gtk.gtk_widget_set_size_request(GTK_WIDGET(view_), window.inner_width, window.inner_height);
  gtk.gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  connect(window_, "delete-event", G_CALLBACK(on_delete));
}

// Left alone, the window shows the theme's background until the web process delivers the page's
// first paint, and the view's own (opaque; for a dark page its dark canvas colour) wherever the page
// is transparent. Instead the view is transparent and, once the window has drawn it, whatever is
// still transparent takes the colour. That needs a window surface with alpha; without one the view
// is opaque in the colour (a dark page still paints its canvas grey at its transparent parts) and
// the window paints the colour before the view draws, for the time until the page's first paint.
void GtkBackend::paint_background(const Colour& colour) {
  const GtkApi& gtk = *api_;
  background_ = colour;
  GdkVisual* with_alpha = gtk.gdk_screen_get_rgba_visual(gtk.gtk_widget_get_screen(window_));
  fill_under_ = with_alpha != nullptr;
  const GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, fill_under_ ? 0.0 : 1.0};
  gtk.webkit_web_view_set_background_color(view_, &rgba);
  if (fill_under_) gtk.gtk_widget_set_visual(window_, with_alpha);
  gtk.gtk_widget_set_app_paintable(window_, TRUE);
  connect(window_, "draw", G_CALLBACK(on_drawn), /*after=*/fill_under_);
  // The server paints the window in the colour when it maps, before the toolkit's first draw.
  gtk.gtk_widget_realize(window_);
  const GdkRGBA opaque{rgba.red, rgba.green, rgba.blue, 1.0};
  gtk.gdk_window_set_background_rgba(gtk.gtk_widget_get_window(window_), &opaque);
}

void GtkBackend::evaluate_script(const std::string& script) {
  if (view_ == nullptr) return;
  api_->webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
}

Status GtkBackend::open_externally(std::string_view url) {
  GError* error = nullptr;
  if (!api_->g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) {
    return fail("cannot open " + std::string(url) + ": " + take_error(*api_, error));
  }
  return {};
}

MainThreadQueue::Waker GtkBackend::main_thread_waker() {
  // Captures only the function, which stays valid for the life of the process, so the waker may
  // outlive the backend.
  return [idle_add = api_->g_idle_add_full](MainThreadQueue::Task task) {
    idle_add(G_PRIORITY_DEFAULT, run_task_once, new MainThreadQueue::Task(std::move(task)), delete_task);
  };
}

int GtkBackend::run() {
  if (quit_requested_) return exit_status_;
  running_ = true;
  api_->gtk_main();
  running_ = false;
  return exit_status_;
}

void GtkBackend::quit(int status) {
  exit_status_ = status;
  if (running_) {
    api_->gtk_main_quit();
  } else {
    quit_requested_ = true;
  }
}

Status GtkBackend::minimize() {
  if (window_ == nullptr) return fail("the window does not exist");
  api_->gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

Status GtkBackend::toggle_maximize() {
  if (window_ == nullptr) return fail("the window does not exist");
  GtkWindow* toplevel = GTK_WINDOW(window_);
  if (api_->gtk_window_is_maximized(toplevel)) {
    api_->gtk_window_unmaximize(toplevel);
  } else {
    api_->gtk_window_maximize(toplevel);
  }
  return {};
}

Status GtkBackend::start_dragging() {
  if (window_ == nullptr) return fail("the window does not exist");
  // Without a held press there is nothing to move with; the button was released already.
  if (!press_) return {};
  api_->gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_->button), press_->root_x,
                                   press_->root_y, press_->time);
  press_.reset();
  return {};
}

WindowFacts GtkBackend::window_facts() const {
  WindowFacts facts;
  if (window_ == nullptr) return facts;
  const GtkApi& gtk = *api_;
  GtkWindow* toplevel = GTK_WINDOW(window_);
  gtk.gtk_window_get_size(toplevel, &facts.inner_width, &facts.inner_height);
  facts.outer_width = facts.inner_width;
  facts.outer_height = facts.inner_height;
  gtk.gtk_window_get_position(toplevel, &facts.outer_x, &facts.outer_y);
  facts.inner_x = facts.outer_x;
  facts.inner_y = facts.outer_y;
  facts.scale_factor = gtk.gtk_widget_get_scale_factor(window_);
  facts.focused = gtk.gtk_window_is_active(toplevel) != FALSE;
  facts.visible = gtk.gtk_widget_get_visible(window_) != FALSE;
  facts.decorated = gtk.gtk_window_get_decorated(toplevel) != FALSE;
  facts.resizable = gtk.gtk_window_get_resizable(toplevel) != FALSE;
  facts.maximized = gtk.gtk_window_is_maximized(toplevel) != FALSE;
  if (const char* title = gtk.gtk_window_get_title(toplevel)) facts.title = title;
  if (GdkWindow* surface = gtk.gtk_widget_get_window(window_)) {
    const GdkWindowState state = gtk.gdk_window_get_state(surface);
    facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    GdkRectangle frame{};
    gtk.gdk_window_get_frame_extents(surface, &frame);
    facts.outer_x = frame.x;
    facts.outer_y = frame.y;
    facts.outer_width = frame.width;
    facts.outer_height = frame.height;
    gtk.gdk_window_get_origin(surface, &facts.inner_x, &facts.inner_y);
  }
  return facts;
}

gboolean GtkBackend::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto& backend = *static_cast<GtkBackend*>(self);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  GtkWindow* toplevel = GTK_WINDOW(backend.window_);
  if (backend.first_click_activates_only_ && !backend.api_->gtk_window_is_active(toplevel)) {
    // The click that brings the window forward is not the page's.
    backend.api_->gtk_window_present_with_time(toplevel, event->time);
    backend.swallow_release_ = true;
    return TRUE;
  }
  if (event->button == GDK_BUTTON_PRIMARY) {
    backend.press_ =
        Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;
}

gboolean GtkBackend::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto& backend = *static_cast<GtkBackend*>(self);
  if (event->button == GDK_BUTTON_PRIMARY) backend.press_.reset();
  if (backend.swallow_release_) {
    backend.swallow_release_ = false;
    return TRUE;
  }
  return FALSE;
}

gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& backend = *static_cast<GtkBackend*>(self);
  if (backend.hooks_.on_close_requested) backend.hooks_.on_close_requested();
  return TRUE;  // the shell ends the loop; the window goes with the process
}

gboolean GtkBackend::on_drawn(GtkWidget*, cairo_t* cairo, gpointer self) {
  auto& backend = *static_cast<GtkBackend*>(self);
  const GtkApi& gtk = *backend.api_;
  const Colour& colour = *backend.background_;
  // After the view, under what it drew: the result is opaque everywhere. Before it: everywhere.
  gtk.cairo_save(cairo);
  gtk.cairo_set_operator(cairo, backend.fill_under_ ? CAIRO_OPERATOR_DEST_OVER : CAIRO_OPERATOR_SOURCE);
  gtk.cairo_set_source_rgb(cairo, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
  gtk.cairo_paint(cairo);
  gtk.cairo_restore(cairo);
  return FALSE;
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto& backend = *static_cast<GtkBackend*>(self);
  const GtkApi& gtk = *backend.api_;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's own handling
  }
  WebKitNavigationAction* action = gtk.webkit_navigation_policy_decision_get_navigation_action(
      reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
  const char* uri = gtk.webkit_uri_request_get_uri(gtk.webkit_navigation_action_get_request(action));
  const bool allowed = backend.hooks_.on_navigation && uri != nullptr && backend.hooks_.on_navigation(uri);
  // The program has one window: a page never opens another one.
  if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    gtk.webkit_policy_decision_use(decision);
  } else {
    gtk.webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void GtkBackend::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& backend = *static_cast<GtkBackend*>(self);
  if (event == WEBKIT_LOAD_STARTED && backend.hooks_.on_page_load_started) backend.hooks_.on_page_load_started();
}

void GtkBackend::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto& backend = *static_cast<GtkBackend*>(self);
  const GtkApi& gtk = *backend.api_;
  JSCValue* value = gtk.webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !gtk.jsc_value_is_string(value)) return;  // the protocol posts JSON text only
  char* text = gtk.jsc_value_to_string(value);
  if (text == nullptr) return;
  const std::string message(text);
  gtk.g_free(text);
  if (backend.hooks_.on_message) backend.hooks_.on_message(message);
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkBackend*>(self)->answer_request(request);
}

void GtkBackend::answer_request(WebKitURISchemeRequest* request) {
  const GtkApi& gtk = *api_;
  const char* path = gtk.webkit_uri_scheme_request_get_path(request);
  Result<ServedAsset> served =
      hooks_.on_request ? hooks_.on_request(path != nullptr ? path : "") : fail("the page is not served any more");
  if (!served) {
    GError* error =
        gtk.g_error_new_literal(gtk.g_quark_from_static_string("kalmira-page-assets"), 1, served.error().c_str());
    gtk.webkit_uri_scheme_request_finish_error(request, error);
    gtk.g_error_free(error);
    return;
  }

  // The decompressed body is handed over as it is; GLib frees it with the last reference.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = gtk.g_bytes_new_with_free_func(body->data(), body->size(), delete_body, body);
  GObjectPtr<GInputStream> stream(api_.get(), gtk.g_memory_input_stream_new_from_bytes(bytes));
  gtk.g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      api_.get(), gtk.webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  gtk.webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  gtk.webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace kalmira::gtk

namespace kalmira {

Result<std::unique_ptr<ShellBackend>> create_platform_backend(const Identity& identity) {
  auto backend = gtk::GtkBackend::create(identity);
  if (!backend) return fail(backend.error());
  return std::unique_ptr<ShellBackend>(std::move(*backend));
}

}  // namespace kalmira
