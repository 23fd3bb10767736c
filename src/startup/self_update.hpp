// Swapping in a new executable that the Java launcher staged as `pending-update` in the settings
// folder. Every failure is silent: the start simply goes on.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kalmira {

enum class UpdateOutcome { NewExecutableStarted, ContinueStart };

// Deletes the old copy of `executable` that an earlier swap may have left.
void remove_old_copy(const std::string& executable);

// Renames only (never copies): executable -> old copy, pending update -> executable, then starts the
// new executable with no arguments. A failed second rename puts the executable back.
UpdateOutcome apply_pending_update(const Result<std::string>& executable);

}  // namespace kalmira
