// Where the page may go: only its own origin stays in the window. Links elsewhere are handed to the
// desktop when the link opener is registered and the window's permissions cover the address's
// scheme; everything else is refused.
#pragma once

#include <string>
#include <string_view>

#include "shell/permissions.hpp"

namespace kalmira {

enum class NavigationDecision {
  Allow,           // the page's own origin: load it in the window
  OpenExternally,  // not in the window; the desktop's default handler gets it
  Refuse,          // not in the window and not opened
};

// "scheme://host[:port]" in lower case, without user information; empty for addresses that have no
// authority (about:, data:, javascript:, ...), which are never anybody's origin.
std::string origin_of(std::string_view url);

NavigationDecision decide_navigation(std::string_view url, std::string_view page_origin, const Permissions& permissions,
                                     bool link_opener);

}  // namespace kalmira
