/*
 * Flushes every open C output stream, then exits at once through _exit.
 */
#include "platform/end_process.hpp"

#include <unistd.h>

#include <cstdio>

namespace kalmira {

void end_process_now(int status) {
  (void)std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace kalmira
