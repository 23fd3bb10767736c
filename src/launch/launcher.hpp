#pragma once

#include <string>

#include "common/result.hpp"

namespace kalmira {

// Starts <runtime folder>/bin/java -Dlauncher.noJavaCheck=true -jar <own executable> and does not
// wait for it: the launcher archive travels appended to our own executable file.
Status start_launcher(const std::string& runtime_folder);

}  // namespace kalmira
