// Running a shell as a program's whole window path: builds the shell with the application's
// configuration and commands, and runs its event loop on the main thread until the program ends.
#pragma once

#include <cstddef>
#include <functional>

#include "common/result.hpp"
#include "shell/commands.hpp"
#include "shell/shell_config.hpp"

namespace kalmira {

// What the application brings: its configuration (created on a thread with a large stack) and the
// handler of its page's commands.
struct ShellStart {
  std::function<Result<ShellConfig>()> create_config;
  CommandHandler commands;
};

// Never returns: the process ends with the event loop's status, or 101 when the configuration
// cannot be created. Other failures while the shell is built stop the process with a report on
// standard error.
[[noreturn]] void run_shell(const ShellStart& start);

inline constexpr std::size_t kConfigThreadStackBytes = 8 * 1024 * 1024;
inline constexpr int kConfigFailureStatus = 101;

}  // namespace kalmira
