/*
 * Chooses at build time: with the shell, the shell's runner takes over and never returns;
 * otherwise the result is status 0.
 */
#include "startup/startup.hpp"

#if KALMIRA_HAVE_SHELL
#include "shell/shell_start.hpp"
#endif

namespace kalmira {

int run_window_path(const Result<std::string>& own_executable) {
#if KALMIRA_HAVE_SHELL
  run_shell(own_executable);
#else
  (void)own_executable;
  return 0;
#endif
}

}  // namespace kalmira
