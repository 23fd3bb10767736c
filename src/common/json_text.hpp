#pragma once

#include <string>
#include <string_view>

namespace kalmira {

// The text as one JSON string literal. Texts may carry bytes from the outside (names inside an
// archive, a window title); invalid UTF-8 becomes U+FFFD instead of failing. Non-ASCII stays UTF-8.
std::string json_string_lossy(std::string_view text);

}  // namespace kalmira
