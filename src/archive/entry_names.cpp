/*
 * Turns archive member names into lists of path components below the runtime folder, with one rule
 * for tar and one for ZIP, and joins such a list back onto the folder. Both rules split with a
 * helper that keeps empty pieces, so doubled or leading slashes show up as empty pieces that the
 * callers then skip.
 */
#include "archive/entry_names.hpp"

#include <algorithm>

#include "platform/file_io.hpp"

namespace kalmira {

namespace {

// Splits on "/" keeping every piece, empty ones included.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto slash = text.find('/');
    pieces.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return pieces;
    text.remove_prefix(slash + 1);
  }
}

}  // namespace

std::optional<std::vector<std::string>> tar_member_place(std::string_view name) {
  std::vector<std::string> components;
  std::string_view rest = name;
  // A leading "/" becomes its own component, so it is the one dropped at the end: "/pkg/bin"
  // yields ["pkg", "bin"].
  if (rest.starts_with('/')) {
    components.emplace_back("/");
  } else if (rest == "." || rest.starts_with("./")) {
    components.emplace_back(".");
    // Only the dot is removed, so the slash after it becomes an empty piece: "./pkg/bin" gives
    // [".", "pkg", "bin"], and the "." is what gets dropped.
    rest.remove_prefix(1);
  }
  for (std::string_view piece : split(rest)) {
    if (piece.empty() || piece == ".") continue;
    components.emplace_back(piece);
  }
  // Only the empty name gets here with nothing, since any other name has a leading marker or a
  // first piece that is neither empty nor ".".
  if (components.empty()) return std::nullopt;
  components.erase(components.begin());
  // The check comes after the drop, so "../x" loses its ".." as the first component and yields
  // ["x"], while "a/../b" is rejected.
  if (std::find(components.begin(), components.end(), "..") != components.end()) return std::nullopt;
  return components;
}

std::vector<std::string> zip_member_place(std::string_view name) {
  std::string cleaned(name.substr(0, name.find('\0')));
  std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
  std::vector<std::string> components;
  for (std::string_view piece : split(cleaned)) {
    // ".." is dropped rather than rejected: "a/../b" becomes ["a", "b"] and then ["b"].
    if (piece.empty() || piece == "." || piece == "..") continue;
    components.emplace_back(piece);
  }
  // A single component is kept: "tool" stays ["tool"], while "pkg/tool" becomes ["tool"].
  if (components.size() >= 2) components.erase(components.begin());
  return components;
}

std::string place_text(std::string_view runtime_folder, const std::vector<std::string>& components) {
  std::string relative;
  for (const auto& component : components) {
    if (!relative.empty()) relative.push_back('/');
    relative += component;
  }
  return join_path(runtime_folder, relative);
}

}  // namespace kalmira
