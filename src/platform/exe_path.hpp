#pragma once

#include <string>

#include "common/result.hpp"

namespace kalmira {

// The running executable's path as the operating system reports it; links are not resolved and the
// path is not made canonical.
Result<std::string> own_executable_path();

}  // namespace kalmira
