// The fixed description of an application's one window and its page, handed to the shell when the
// application is built. Nothing in it is read at run time; it is created once per start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/asset_table.hpp"
#include "shell/permissions.hpp"

namespace kalmira {

struct Identity {
  std::string product_name;  // window title
  std::string version;
  std::string identifier;  // the application's name towards the desktop
};

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

struct WindowDefinition {
  std::string label;
  std::string start_path;  // within the page's origin
  std::string title;
  std::string icon_name;  // looked up in the desktop's icon theme; empty for none
  int inner_width = 0;    // logical pixels
  int inner_height = 0;
  bool centred = true;
  bool resizable = false;
  bool decorated = false;
  bool shadow = false;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool visible = true;
  bool focused = true;
  // What the window shows until the page first paints, and wherever the page is transparent;
  // unset, the toolkit's theme and the web view's default white show there.
  std::optional<Colour> background;
};

struct WebViewSettings {
  bool ephemeral = true;  // no cookies, storage or cache kept between runs
  bool scripts_enabled = true;
  bool zoom_shortcuts = false;
  bool first_click_activates_only = true;  // the click that activates the window is not the page's
  bool extensions = false;
  bool drop_handling = true;
};

struct ShellConfig {
  Identity identity;
  WindowDefinition window;
  WebViewSettings web_view;
  Grants grants;  // per window label
  const AssetTable* assets = nullptr;
  // Only development builds would load the page from here instead of the embedded table.
  std::string development_url;
};

}  // namespace kalmira
