// Swapping in a new executable that the Java launcher staged as `pending-update` in the settings
// folder. Every failure is silent: the start simply goes on.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kalmira {

enum class UpdateOutcome { NewExecutableStarted, ContinueStart };

// Whether this build replaces its own file at all; a program that a package manager installed is
// updated by the package manager alone.
enum class SelfReplacement { On, Off };

// Deletes the old copy of `executable` that an earlier swap may have left.
void remove_old_copy(const std::string& executable);

// Swaps in only a staged regular file (a link is never followed) that is not the program file itself
// and that this process may execute; anything else stays where it is. The staged file is flushed
// before it takes the program's path, so that after a power cut that path holds the old program or
// the whole new one. The program path always names a file: the old copy is made as a second link
// where the file system allows it, and a failed rename puts the program back. When the system
// refuses to start the new file, both go back: the program to its path, the update to its staged
// name, to be tried again at a later start.
UpdateOutcome apply_pending_update(const Result<std::string>& executable);

// Both steps of a start, in order; with Off neither the old copy nor a staged update is touched.
UpdateOutcome replace_self(const Result<std::string>& executable, SelfReplacement self_replacement);

}  // namespace kalmira
