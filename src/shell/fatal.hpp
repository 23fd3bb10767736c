#pragma once

#include <string_view>

namespace kalmira {

// Ends the process at once after a failure that leaves the window path nothing to do: one report
// line on standard error, a non-zero status, and no clean-up.
[[noreturn]] void fatal_stop(std::string_view report);

inline constexpr int kFatalStatus = 1;

}  // namespace kalmira
