#include "startup/startup.hpp"

#if KALMIRA_HAVE_SHELL
#include "shell/shell_start.hpp"
#endif

namespace kalmira {

int run_window_path() {
#if KALMIRA_HAVE_SHELL
  run_shell();
#else
  return 0;
#endif
}

}  // namespace kalmira
