#pragma once

#include <string_view>

namespace kalmira {

// The content type the web view gets for a file, from its extension (letter case ignored). Text
// types carry "charset=utf-8", so a document without its own charset declaration still reads
// right; unknown extensions are "application/octet-stream".
std::string_view content_type_for(std::string_view path);

}  // namespace kalmira
