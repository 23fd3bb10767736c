/*
 * Opens the GTK and WebKitGTK shared libraries at run time and fills one GtkApi table with their
 * symbols, returning it as a shared pointer to const. Each library is opened and all its listed
 * symbols resolved before the next library is tried. The first failure returns at once, with the
 * library's readable name in the message, and the partly filled table is dropped.
 */
#include "shell/gtk/gtk_api.hpp"

namespace kalmira::gtk {

namespace {

// Resolves one library's list into `api`, prefixing any failure with what the library is.
// clang-format off
#define KALMIRA_LOAD_GROUP(what, soname, SYMBOLS)                                      \
  {                                                                                    \
    auto opened = LazyLibrary::open({soname});                                         \
    if (!opened) return fail(std::string(what) + " cannot be loaded: " + opened.error()); \
    const LazyLibrary& library = *opened;                                              \
    auto resolve_all = [&]() -> Status {                                               \
      SYMBOLS(KALMIRA_RESOLVE_SYMBOL)                                                  \
      return {};                                                                       \
    };                                                                                 \
    if (auto resolved = resolve_all(); !resolved) return fail(std::string(what) + ": " + resolved.error()); \
  }
// clang-format on

}  // namespace

Result<std::shared_ptr<const GtkApi>> load_gtk_api() {
  // The table is filled through a mutable reference and only converted to a pointer to const at
  // the end, so callers cannot change resolved entries.
  auto table = std::make_shared<GtkApi>();
  GtkApi& api = *table;
  // In the order of their dependencies, so a missing one is named by itself.
  KALMIRA_LOAD_GROUP("GLib", "libglib-2.0.so.0", KALMIRA_GLIB_SYMBOLS)
  KALMIRA_LOAD_GROUP("GObject", "libgobject-2.0.so.0", KALMIRA_GOBJECT_SYMBOLS)
  KALMIRA_LOAD_GROUP("GIO", "libgio-2.0.so.0", KALMIRA_GIO_SYMBOLS)
  KALMIRA_LOAD_GROUP("cairo", "libcairo.so.2", KALMIRA_CAIRO_SYMBOLS)
  KALMIRA_LOAD_GROUP("GDK 3", "libgdk-3.so.0", KALMIRA_GDK_SYMBOLS)
  KALMIRA_LOAD_GROUP("GTK 3", "libgtk-3.so.0", KALMIRA_GTK_SYMBOLS)
  KALMIRA_LOAD_GROUP("JavaScriptCoreGTK 4.1", "libjavascriptcoregtk-4.1.so.0", KALMIRA_JSC_SYMBOLS)
  KALMIRA_LOAD_GROUP("WebKitGTK 4.1", "libwebkit2gtk-4.1.so.0", KALMIRA_WEBKIT_SYMBOLS)
  return std::shared_ptr<const GtkApi>(std::move(table));
}

#undef KALMIRA_LOAD_GROUP

}  // namespace kalmira::gtk
