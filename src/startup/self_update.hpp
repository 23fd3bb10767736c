// Swapping in a new executable that the Java launcher staged as `pending-update` in the settings
// folder. Every failure is silent: the start simply goes on.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kalmira {

enum class UpdateOutcome { NewExecutableStarted, ContinueStart };

// The old copy's path: the file name's extension (after the last dot, unless that dot starts the
// name) replaced by "exe.old", or ".exe.old" appended when there is none.
std::string old_copy_path(std::string_view executable);

// Deletes the old copy of `executable` that an earlier swap may have left.
void remove_old_copy(const std::string& executable);

// Renames only (never copies): executable -> old copy, pending update -> executable, then starts the
// new executable with no arguments. A failed second rename puts the executable back.
UpdateOutcome apply_pending_update(const Result<std::string>& executable);

}  // namespace kalmira
