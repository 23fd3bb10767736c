#include "platform/exe_path.hpp"
#include "startup/self_update.hpp"
#include "startup/startup.hpp"

namespace kalmira {

int run_startup(const WindowPath& window_path, SelfReplacement self_replacement) {
  // Read once, before a staged update can take the file's place: from then on the system names the
  // removed old copy, while the launcher archive is in the file at the path we started from.
  const Result<std::string> own_executable = own_executable_path();
  if (replace_self(own_executable, self_replacement) == UpdateOutcome::NewExecutableStarted) return 0;
  if (try_direct_hand_off(now_utc(), own_executable)) return 0;
  return window_path(own_executable);
}

}  // namespace kalmira
