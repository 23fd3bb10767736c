// The window path: prepares the environment, builds the shell with the program's window, page and
// commands, and runs its event loop on the main thread until the program ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "shell/commands.hpp"
#include "shell/page_commands.hpp"
#include "shell/shell_config.hpp"

namespace kalmira {

// Never returns: the process ends with the event loop's status, or 101 when the configuration
// cannot be created. Other failures while the shell is built stop the process with a report on
// standard error. `own_executable` is what the provisioning worker starts the launcher from.
[[noreturn]] void run_shell(const Result<std::string>& own_executable);

// What the shell's own test program varies; the program uses the defaults.
struct ShellStart {
  std::function<Result<ShellConfig>()> create_config;
  ProvisioningWorker worker;
  CommandHandler extra_commands;  // asked for names the page commands do not know
};
[[noreturn]] void run_shell(const ShellStart& start);

inline constexpr std::size_t kConfigThreadStackBytes = 8 * 1024 * 1024;
inline constexpr int kConfigFailureStatus = 101;

}  // namespace kalmira
