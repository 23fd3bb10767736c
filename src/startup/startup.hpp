#pragma once

#include <functional>
#include <string>

#include "common/result.hpp"
#include "config/instant.hpp"
#include "startup/self_update.hpp"

namespace kalmira {

// Makes descriptors 0-2 valid (on /dev/null when closed) and ignores SIGPIPE.
void prepare_process();

inline constexpr std::int64_t kFreshnessLimitSeconds = 30 * 24 * 60 * 60;

// True when a fresh, complete runtime is recorded and its launcher was started. A failed start
// writes its message and a line feed to standard output; every other miss is silent.
bool try_direct_hand_off(const Instant& now, const Result<std::string>& own_executable);

// The path taken when no runtime can be handed off to directly; the program's own window path
// never returns.
using WindowPath = std::function<int(const Result<std::string>& own_executable)>;

// The whole start: self-replacement (unless the build turns it off), the direct hand-off, else the
// window path. Gives the exit status.
int run_startup(const WindowPath& window_path, SelfReplacement self_replacement);

}  // namespace kalmira
