/*
 * Checks the shell's permission model and navigation policy against the program's own
 * configuration. program_shell_config yields either a ShellConfig or an error text. Its grants are
 * looked up per window label with permissions_of, and allows tests one operation name at a time.
 * resolve_grants is also driven directly with hand-made Capability lists to show how sets combine
 * and fail. origin_of and decide_navigation are tested as pure functions of a URL, the window's
 * own origin, its Permissions and a flag.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/program.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/permissions.hpp"
#include "shell/shell_config.hpp"

namespace kalmira {
namespace {

// Every test here reads the grant of the window labelled "main"; labels are compared
// case-sensitively, as OtherWindowsGetNothing shows.
const Permissions& main_window_permissions(const ShellConfig& config) { return permissions_of(config.grants, "main"); }

TEST(Permissions, TheMainWindowMayUseExactlyWhatItsPageNeedsOfTheWindow) {
  auto config = program_shell_config();
  ASSERT_TRUE(config) << config.error();
  const Permissions& granted = main_window_permissions(*config);

  // Each name is checked on its own so a failure names the operation;
  // window:internal_toggle_maximize is allowed although window:maximize is refused below.
  for (const char* allowed :
       {"event:listen", "event:unlisten", "window:minimize", "window:start_dragging", "window:internal_toggle_maximize",
        "window:inner_size", "window:is_resizable", "window:title", "opener:open_url", "opener:open_url:https"}) {
    EXPECT_TRUE(granted.allows(allowed)) << allowed;
  }
  // The refusals probe how allows matches: a differently cased name (window:Minimize), a bare
  // prefix (event:), an empty string, a name without its plugin part (minimize), and http or file
  // where only the https form of open_url is granted.
  for (const char* refused :
       {"window:close", "window:destroy", "window:set_size", "window:set_position", "window:set_resizable",
        "window:set_decorations", "window:maximize", "window:hide", "window:set_title", "window:Minimize",
        "opener:open_url:http", "opener:open_url:file", "event:", "", "minimize"}) {
    EXPECT_FALSE(granted.allows(refused)) << refused;
  }
  // Nothing that changes the window's shape or existence hides anywhere in the grant.
  for (const std::string& operation : granted.operations()) {
    EXPECT_FALSE(operation.starts_with("window:set_")) << operation;
  }
}

// The exact set also pins the read-only window:is_*, size and position queries that the first test
// does not name, so any extra or missing operation in the grant fails here.
TEST(Permissions, TheGrantResolvesToWhatTheShellPerforms) {
  auto config = program_shell_config();
  ASSERT_TRUE(config) << config.error();
  const std::set<std::string, std::less<>> expected{"event:listen",
                                                    "event:unlisten",
                                                    "opener:open_url",
                                                    "opener:open_url:https",
                                                    "window:get_all_windows",
                                                    "window:inner_position",
                                                    "window:inner_size",
                                                    "window:internal_toggle_maximize",
                                                    "window:is_always_on_top",
                                                    "window:is_closable",
                                                    "window:is_decorated",
                                                    "window:is_enabled",
                                                    "window:is_focused",
                                                    "window:is_fullscreen",
                                                    "window:is_maximizable",
                                                    "window:is_maximized",
                                                    "window:is_minimizable",
                                                    "window:is_minimized",
                                                    "window:is_resizable",
                                                    "window:is_visible",
                                                    "window:minimize",
                                                    "window:outer_position",
                                                    "window:outer_size",
                                                    "window:scale_factor",
                                                    "window:start_dragging",
                                                    "window:theme",
                                                    "window:title"};
  EXPECT_EQ(main_window_permissions(*config).operations(), expected);
}

TEST(Permissions, OtherWindowsGetNothing) {
  auto config = program_shell_config();
  ASSERT_TRUE(config);
  // A label with no grant resolves to empty Permissions rather than an error, and "Main" differs
  // from "main" only by case.
  EXPECT_TRUE(permissions_of(config->grants, "other").operations().empty());
  EXPECT_TRUE(permissions_of(config->grants, "Main").operations().empty());
}

TEST(Permissions, AnUnknownSetIsAConfigurationFailure) {
  // core:event:default is a known set, so the failure comes from the second set alone, and no
  // grants come back at all, not even the known part.
  auto grants = resolve_grants({Capability{"main", {"core:event:default", "core:window:allow-close"}}});
  ASSERT_FALSE(grants);
  EXPECT_EQ(grants.error(), "unknown permission set core:window:allow-close for window main");
}

TEST(Permissions, SetsGrantedTwiceToOneWindowAddUp) {
  auto grants = resolve_grants(
      {Capability{"w", {"core:window:allow-minimize"}}, Capability{"w", {"core:window:allow-start-dragging"}}});
  ASSERT_TRUE(grants);
  EXPECT_TRUE(permissions_of(*grants, "w").allows("window:minimize"));
  EXPECT_TRUE(permissions_of(*grants, "w").allows("window:start_dragging"));
  // The two capabilities for label w are merged into one Permissions; a size of 2 shows that each
  // set brings in exactly one operation.
  EXPECT_EQ(permissions_of(*grants, "w").operations().size(), 2u);
}

TEST(NavigationPolicy, OriginsAreSchemeAndAuthority) {
  EXPECT_EQ(origin_of("kalmira://app/index.html"), "kalmira://app");
  EXPECT_EQ(origin_of("KALMIRA://App"), "kalmira://app");
  EXPECT_EQ(origin_of("https://user:pw@Example.org:8443/a?b#c"), "https://example.org:8443");
  EXPECT_EQ(origin_of("https://example.org?x"), "https://example.org");
  for (const char* opaque :
       {"about:blank", "data:text/html,hi", "javascript:alert(1)", "", "noscheme", "://x", "https://", "1http://x"}) {
    EXPECT_EQ(origin_of(opaque), "") << opaque;
  }
}

TEST(NavigationPolicy, OnlyTheOwnOriginStaysAndOnlyHttpsLeaves) {
  auto config = program_shell_config();
  ASSERT_TRUE(config);
  const Permissions& granted = main_window_permissions(*config);
  const char* own = "kalmira://app";
  const struct {
    const char* url;
    NavigationDecision with_opener;
  } cases[] = {
      {"kalmira://app/index.html", NavigationDecision::Allow},
      {"kalmira://app/", NavigationDecision::Allow},
      {"kalmira://other/", NavigationDecision::Refuse},
      {"https://example.org/", NavigationDecision::OpenExternally},
      {"HTTPS://example.org/", NavigationDecision::OpenExternally},
      {"http://example.org/", NavigationDecision::Refuse},
      {"file:///etc/passwd", NavigationDecision::Refuse},
      {"mailto:someone@example.org", NavigationDecision::Refuse},
      {"about:blank", NavigationDecision::Refuse},
      {"data:text/html,x", NavigationDecision::Refuse},
      {"javascript:void(0)", NavigationDecision::Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(decide_navigation(c.url, own, granted, true), c.with_opener);
    const auto without_opener =
        c.with_opener == NavigationDecision::OpenExternally ? NavigationDecision::Refuse : c.with_opener;
    EXPECT_EQ(decide_navigation(c.url, own, granted, false), without_opener);
  }
  // A window without the opener's grant hands nothing out.
  EXPECT_EQ(decide_navigation("https://example.org/", own, Permissions{}, true), NavigationDecision::Refuse);
}

}  // namespace
}  // namespace kalmira
