#pragma once

#include <string>

#include "common/result.hpp"
#include "config/instant.hpp"

namespace kalmira {

// Makes descriptors 0-2 valid (on /dev/null when closed) and ignores SIGPIPE.
void prepare_process();

inline constexpr std::int64_t kFreshnessLimitSeconds = 30 * 24 * 60 * 60;

// True when a fresh, complete runtime is recorded and its launcher was started. A failed start
// writes its message and a line feed to standard output; every other miss is silent.
bool try_direct_hand_off(const Instant& now, const Result<std::string>& own_executable);

// The whole start: self-replacement, the direct hand-off, else the window path. Gives the exit status.
int run_startup();

// The window path. With the shell it never returns: the process ends when the window's loop ends.
// Without one (builds of the start-up decision alone) it gives 0.
int run_window_path(const Result<std::string>& own_executable);

}  // namespace kalmira
