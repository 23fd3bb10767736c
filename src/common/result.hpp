// Every operation that can fail gives its value or the message text of its failure. Texts travel
// unchanged up to whoever shows them (standard output or the page).
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kalmira {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace kalmira
