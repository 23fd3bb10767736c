// The program put together: the start-up decision, and on the window path the shell with this
// program's window, page and commands, whose `start_download` runs the provisioning worker.
#pragma once

#include <string>

#include "common/result.hpp"
#include "download/release_lookup.hpp"
#include "shell/shell_config.hpp"

namespace kalmira {

// The whole process after `main`: self-replacement, the direct hand-off, else the window path
// against `endpoints`. Gives the exit status when it returns.
int run_program(const Endpoints& endpoints);

// The window path: never returns, the process ends when the window's loop ends.
[[noreturn]] void run_window_path(const Result<std::string>& own_executable, const Endpoints& endpoints);

// Set before anything of the window path exists, so the whole shell and every process started
// from it (the Java launcher included) see them, whatever the values were before.
void prepare_window_environment();

// This program's window `main`, its web view, the permissions granted to its page and the embedded
// page assets. Fails when a granted permission set is unknown.
Result<ShellConfig> program_shell_config();

}  // namespace kalmira
