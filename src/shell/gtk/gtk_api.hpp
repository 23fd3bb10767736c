// The GLib, GTK and WebKitGTK entry points the GTK backend uses, resolved by name from libraries
// loaded with dlopen on the window path only: the warm start never maps any of them, and a machine
// without WebKitGTK gets a clear report instead of a loader failure before main().
//
// Only functions are listed. Macros that hide calls must not be used in the backend: g_signal_connect
// (call g_signal_connect_data), g_object_ref (the macro form breaks `api.g_object_ref(...)`), type
// checks such as GTK_IS_WINDOW, and WEBKIT_TYPE_* (call the *_get_type function from the table).
#pragma once

#include <memory>
#include <utility>

#include "common/result.hpp"
#include "platform/lazy_library.hpp"
#include "shell/gtk/gtk_headers.hpp"

// clang-format off
#define KALMIRA_GLIB_SYMBOLS(X)                                                                 \
  X(g_free) X(g_idle_add_full) X(g_set_prgname) X(g_set_application_name) X(g_error_free)      \
  X(g_error_new_literal) X(g_quark_from_static_string) X(g_bytes_new_with_free_func) X(g_bytes_unref)

#define KALMIRA_GOBJECT_SYMBOLS(X) X(g_object_new) X(g_object_unref) X(g_signal_connect_data) X(g_object_set)

#define KALMIRA_GIO_SYMBOLS(X) X(g_memory_input_stream_new_from_bytes) X(g_app_info_launch_default_for_uri)

#define KALMIRA_GDK_SYMBOLS(X) X(gdk_window_get_state) X(gdk_window_get_frame_extents) X(gdk_window_get_origin) \
  X(gdk_screen_get_rgba_visual) X(gdk_window_set_background_rgba)

#define KALMIRA_CAIRO_SYMBOLS(X) X(cairo_save) X(cairo_restore) X(cairo_set_operator) X(cairo_set_source_rgb) X(cairo_paint)

#define KALMIRA_GTK_SYMBOLS(X)                                                                          \
  X(gtk_init_check) X(gtk_main) X(gtk_main_quit) X(gtk_window_new) X(gtk_window_set_title)             \
  X(gtk_window_get_title) X(gtk_window_set_resizable) X(gtk_window_get_resizable)                      \
  X(gtk_window_set_decorated) X(gtk_window_get_decorated) X(gtk_window_set_position)                   \
  X(gtk_window_get_position) X(gtk_window_get_size) X(gtk_window_present) X(gtk_window_present_with_time) \
  X(gtk_window_is_active) X(gtk_window_iconify) X(gtk_window_maximize) X(gtk_window_unmaximize)        \
  X(gtk_window_is_maximized) X(gtk_window_begin_move_drag) X(gtk_window_set_accept_focus)              \
  X(gtk_widget_set_size_request) X(gtk_widget_show_all) X(gtk_widget_destroy) X(gtk_widget_get_window) \
  X(gtk_widget_get_scale_factor) X(gtk_widget_get_visible) X(gtk_container_add)                        \
  X(gtk_widget_get_screen) X(gtk_widget_set_visual) X(gtk_widget_set_app_paintable) X(gtk_widget_realize) \
  X(gtk_window_set_icon_name)

#define KALMIRA_WEBKIT_SYMBOLS(X)                                                                          \
  X(webkit_web_view_get_type) X(webkit_web_view_load_uri) X(webkit_web_view_evaluate_javascript)          \
  X(webkit_web_view_set_background_color)                                                                  \
  X(webkit_web_view_get_settings) X(webkit_web_context_new_ephemeral) X(webkit_web_context_register_uri_scheme) \
  X(webkit_web_context_get_security_manager) X(webkit_security_manager_register_uri_scheme_as_secure)    \
  X(webkit_security_manager_register_uri_scheme_as_cors_enabled) X(webkit_user_content_manager_new)     \
  X(webkit_user_content_manager_register_script_message_handler) X(webkit_user_content_manager_add_script) \
  X(webkit_user_script_new) X(webkit_user_script_unref) X(webkit_settings_set_enable_javascript)         \
  X(webkit_settings_set_enable_developer_extras) X(webkit_uri_scheme_request_get_path)                    \
  X(webkit_uri_scheme_request_finish_with_response) X(webkit_uri_scheme_request_finish_error)            \
  X(webkit_uri_scheme_response_new) X(webkit_uri_scheme_response_set_content_type)                      \
  X(webkit_javascript_result_get_js_value) X(webkit_navigation_policy_decision_get_navigation_action)    \
  X(webkit_navigation_action_get_request) X(webkit_uri_request_get_uri) X(webkit_policy_decision_use)    \
  X(webkit_policy_decision_ignore)

#define KALMIRA_JSC_SYMBOLS(X) X(jsc_value_is_string) X(jsc_value_to_string)
// clang-format on

namespace kalmira::gtk {

// The X window's own background (gdk_window_set_background_rgba) is deprecated in GDK 3.22 but is
// still the only way to have the server paint the window before the toolkit's first draw.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct GtkApi {
  KALMIRA_GLIB_SYMBOLS(KALMIRA_SYMBOL_FIELD)
  KALMIRA_GOBJECT_SYMBOLS(KALMIRA_SYMBOL_FIELD)
  KALMIRA_GIO_SYMBOLS(KALMIRA_SYMBOL_FIELD)
  KALMIRA_GDK_SYMBOLS(KALMIRA_SYMBOL_FIELD)
  KALMIRA_CAIRO_SYMBOLS(KALMIRA_SYMBOL_FIELD)
  KALMIRA_GTK_SYMBOLS(KALMIRA_SYMBOL_FIELD)
  KALMIRA_WEBKIT_SYMBOLS(KALMIRA_SYMBOL_FIELD)
  KALMIRA_JSC_SYMBOLS(KALMIRA_SYMBOL_FIELD)
};
#pragma GCC diagnostic pop

// Loads the libraries and resolves every symbol, or names the library or symbol that is missing.
Result<std::shared_ptr<const GtkApi>> load_gtk_api();

// Owner of one GObject reference, released through the table.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(const GtkApi* api, T* object) : api_(api), object_(object) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : api_(other.api_), object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~GObjectPtr() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_ != nullptr) api_->g_object_unref(object_);
    object_ = nullptr;
  }

 private:
  const GtkApi* api_ = nullptr;
  T* object_ = nullptr;
};

}  // namespace kalmira::gtk
