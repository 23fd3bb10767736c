#pragma once

#include <string>

#include "common/result.hpp"

namespace kalmira {

// The system's description of an error number, then " (os error N)":
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// os_error_text(errno) as a failure.
std::unexpected<std::string> fail_errno();
std::unexpected<std::string> fail_errno(int error_number);

}  // namespace kalmira
