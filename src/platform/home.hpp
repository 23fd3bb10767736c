#pragma once

#include <optional>
#include <string>

namespace kalmira {

// HOME when set and not empty, else the password-database home of the real user id when that is
// not empty; nothing otherwise.
std::optional<std::string> home_folder();

}  // namespace kalmira
