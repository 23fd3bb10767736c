#include "shell/permissions.hpp"

#include <array>
#include <initializer_list>

namespace kalmira {

namespace {

struct PermissionSet {
  std::string_view name;
  std::initializer_list<std::string_view> operations;
};

// The catalogue of the shell's permission sets. The window's default set holds only read-only
// queries and the internal maximise toggle; minimising and moving are separate grants. Opening a
// link is scoped per URL scheme: "opener:open_url:<scheme>".
const std::array<PermissionSet, 16> kCatalogue{{
    {"core:event:default", {"event:listen", "event:unlisten", "event:emit", "event:emit_to"}},
    {"core:window:default",
     {"window:get_all_windows", "window:scale_factor", "window:inner_position", "window:outer_position",
      "window:inner_size", "window:outer_size", "window:is_fullscreen", "window:is_minimized",
      "window:is_maximized", "window:is_focused", "window:is_decorated", "window:is_resizable",
      "window:is_maximizable", "window:is_minimizable", "window:is_closable", "window:is_visible",
      "window:is_enabled", "window:title", "window:current_monitor", "window:primary_monitor",
      "window:available_monitors", "window:cursor_position", "window:theme", "window:is_always_on_top",
      "window:internal_toggle_maximize"}},
    {"core:window:allow-minimize", {"window:minimize"}},
    {"core:window:allow-start-dragging", {"window:start_dragging"}},
    {"core:webview:default", {"webview:get_all_webviews", "webview:webview_position", "webview:webview_size"}},
    {"core:app:default", {"app:version", "app:name", "app:identifier", "app:default_window_icon"}},
    {"core:path:default",
     {"path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname", "path:extname",
      "path:basename", "path:is_absolute"}},
    {"core:image:default", {"image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size"}},
    {"core:resources:default", {"resources:close"}},
    {"core:menu:default", {"menu:new", "menu:append", "menu:items", "menu:get", "menu:is_checked", "menu:is_enabled"}},
    {"core:tray:default", {"tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_tooltip", "tray:set_visible"}},
    {"opener:allow-open-url", {"opener:open_url"}},
    {"opener:allow-reveal-item-in-dir", {"opener:reveal_item_in_dir"}},
    {"opener:allow-default-urls", {"opener:open_url:https"}},
    // The link-opening plug-in's default: open links, reveal files, and only for https addresses.
    {"opener:default", {"opener:open_url", "opener:reveal_item_in_dir", "opener:open_url:https"}},
    {"core:window:allow-maximize", {"window:maximize", "window:unmaximize"}},
}};

const PermissionSet* find_set(std::string_view name) {
  for (const PermissionSet& set : kCatalogue) {
    if (set.name == name) return &set;
  }
  return nullptr;
}

}  // namespace

Result<Grants> resolve_grants(const std::vector<Capability>& capabilities) {
  Grants grants;
  for (const Capability& capability : capabilities) {
    std::set<std::string, std::less<>> operations = permissions_of(grants, capability.window).operations();
    for (const std::string& name : capability.permission_sets) {
      const PermissionSet* set = find_set(name);
      if (set == nullptr) return fail("unknown permission set " + name + " for window " + capability.window);
      for (std::string_view operation : set->operations) operations.emplace(operation);
    }
    grants.insert_or_assign(capability.window, Permissions(std::move(operations)));
  }
  return grants;
}

const Permissions& permissions_of(const Grants& grants, std::string_view window) {
  static const Permissions kNone;
  const auto found = grants.find(window);
  return found == grants.end() ? kNone : found->second;
}

}  // namespace kalmira
