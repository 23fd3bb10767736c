#pragma once

#include <string>

#include "common/result.hpp"

namespace kalmira {

// Starts <runtime folder>/bin/java -Dlauncher.noJavaCheck=true -jar <own executable> and does not
// wait for it: the launcher archive travels appended to our own executable file. The path is the one
// read when the process started; a failure to read it is this start's failure.
Status start_launcher(const std::string& runtime_folder, const Result<std::string>& own_executable);

}  // namespace kalmira
