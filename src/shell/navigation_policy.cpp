/*
 * Decides a navigation from the URL text alone. A URL with the page's origin stays in the view. A
 * link the opener permissions cover for its scheme goes to the system. Anything else is refused.
 */
#include "shell/navigation_policy.hpp"

#include "common/ascii.hpp"

namespace kalmira {

namespace {

bool is_scheme_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string scheme_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i], i == 0)) return {};
    scheme += ascii_lower(url[i]);
  }
  return scheme;
}

}  // namespace

std::string origin_of(std::string_view url) {
  const std::string scheme = scheme_of(url);
  if (scheme.empty()) return {};
  std::string_view rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  std::string origin = scheme + "://";
  for (const char c : authority) origin += ascii_lower(c);
  return origin;
}

NavigationDecision decide_navigation(std::string_view url, std::string_view page_origin, const Permissions& permissions,
                                     bool link_opener) {
  const std::string origin = origin_of(url);
  // An empty origin never matches, so a URL without an authority is never allowed in place.
  if (!origin.empty() && origin == page_origin) return NavigationDecision::Allow;
  // Both the general opener permission and the one for this URL's scheme are required.
  if (link_opener && permissions.allows("opener:open_url") && permissions.allows("opener:open_url:" + scheme_of(url))) {
    return NavigationDecision::OpenExternally;
  }
  return NavigationDecision::Refuse;
}

}  // namespace kalmira
