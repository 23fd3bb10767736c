#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"

namespace kalmira {

// Starts `program` with `arguments` (argument zero included) and lets it go: the environment as it
// is now, the working folder and the standard streams are inherited, SIGPIPE is back at its default
// in the child, and nothing waits for it. Fails with the OS text when the system refuses to start
// it (2 missing, 13 not executable, 8 not a format it knows): posix_spawn reports a failed exec.
Status spawn_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace kalmira
