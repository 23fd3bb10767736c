#include "shell/permissions.hpp"

#include <array>
#include <initializer_list>

namespace kalmira {

namespace {

struct PermissionSet {
  std::string_view name;
  std::initializer_list<std::string_view> operations;
};

// The catalogue of the shell's permission sets: each set resolves to exactly the operations this
// shell performs, so a grant never promises what the bridge cannot do. The window's default set
// holds only read-only queries and the internal maximise toggle; minimising and moving are separate
// grants. Opening a link is scoped per URL scheme: "opener:open_url:<scheme>". Sets named for
// areas the shell does not offer (paths, images, menus, tray, ...) are known, so a configuration
// naming them is valid, and resolve to nothing.
const std::array<PermissionSet, 15> kCatalogue{{
    {"core:event:default", {"event:listen", "event:unlisten"}},
    {"core:window:default", {"window:get_all_windows", "window:scale_factor",     "window:inner_position",
                             "window:outer_position",  "window:inner_size",       "window:outer_size",
                             "window:is_fullscreen",   "window:is_minimized",     "window:is_maximized",
                             "window:is_focused",      "window:is_decorated",     "window:is_resizable",
                             "window:is_maximizable",  "window:is_minimizable",   "window:is_closable",
                             "window:is_visible",      "window:is_enabled",       "window:title",
                             "window:theme",           "window:is_always_on_top", "window:internal_toggle_maximize"}},
    {"core:window:allow-minimize", {"window:minimize"}},
    {"core:window:allow-start-dragging", {"window:start_dragging"}},
    {"core:webview:default", {}},
    {"core:app:default", {}},
    {"core:path:default", {}},
    {"core:image:default", {}},
    {"core:resources:default", {}},
    {"core:menu:default", {}},
    {"core:tray:default", {}},
    {"opener:allow-open-url", {"opener:open_url"}},
    {"opener:allow-reveal-item-in-dir", {}},
    {"opener:allow-default-urls", {"opener:open_url:https"}},
    // The link-opening plug-in's default: open links, and only for https addresses.
    {"opener:default", {"opener:open_url", "opener:open_url:https"}},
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
