/*
 * Maps a file path to a content type by its last extension, compared case-insensitively against a
 * fixed list.
 */
#include "shell/content_type.hpp"

#include <array>
#include <string>
#include <utility>

#include "common/ascii.hpp"

namespace kalmira {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
      {"xml", "application/xml"},
  }};

  // Only the last path segment is searched for a dot, so a dot in a directory name such as
  // "/v1.2/readme" is not taken as an extension.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // The extension is everything after the last dot: "/app.min.JS" gives "js" and so
  // text/javascript. A trailing dot gives an empty extension and the fallback type.
  const std::string extension = ascii_lowered(name.substr(dot + 1));
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

}  // namespace kalmira
