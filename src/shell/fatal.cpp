/*
 * Writes one "kalmira: "-prefixed line to standard error, ignoring write failure, then calls
 * _Exit.
 */
#include "shell/fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/file_io.hpp"

namespace kalmira {

void fatal_stop(std::string_view report) {
  (void)write_all(STDERR_FILENO, "kalmira: " + std::string(report) + "\n");
  std::_Exit(kFatalStatus);
}

}  // namespace kalmira
