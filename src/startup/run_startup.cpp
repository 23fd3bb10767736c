#include "startup/self_update.hpp"
#include "startup/startup.hpp"

namespace kalmira {

int run_startup() {
  remove_old_copy();
  if (apply_pending_update() == UpdateOutcome::NewExecutableStarted) return 0;
  if (try_direct_hand_off(now_utc())) return 0;
  return run_window_path();
}

}  // namespace kalmira
