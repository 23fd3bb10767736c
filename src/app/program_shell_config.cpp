#include "app/program.hpp"

namespace kalmira {

Result<ShellConfig> program_shell_config() {
  ShellConfig config;
  config.identity = {.product_name = "Калмира", .version = "0.1.0", .identifier = "com.kalmira.prestarter"};

  config.window.label = "main";
  config.window.start_path = "/index.html";
  config.window.title = config.identity.product_name;
  config.window.icon_name = config.identity.identifier;  // the installed icons' name
  config.window.inner_width = 512;
  config.window.inner_height = 300;
  // The page's panel is dark (#1b1d20 to #0f1113 from top to bottom) with rounded corners: the
  // window is its middle colour before the page paints and at the corners, so no light frame shows.
  config.window.background = Colour{.red = 0x15, .green = 0x17, .blue = 0x1a};

  // The page uses three shell operations (subscribing to events, minimising, moving the window
  // from a drag region); the sets below are what the window is granted, no more.
  auto granted = resolve_grants({Capability{
      .window = "main",
      .permission_sets = {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                          "core:tray:default", "core:window:allow-minimize", "core:window:allow-start-dragging",
                          "opener:default"},
  }});
  if (!granted) return fail(granted.error());
  config.grants = std::move(*granted);

  config.assets = &embedded_page_assets();
  config.development_url = "http://localhost:5173";
  return config;
}

}  // namespace kalmira
