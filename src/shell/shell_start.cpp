#include "shell/shell_start.hpp"

#include <unistd.h>

#include <optional>

#include "platform/end_process.hpp"
#include "platform/file_io.hpp"
#include "shell/fatal.hpp"
#include "shell/shell.hpp"
#include "shell/threads.hpp"

namespace kalmira {

void run_shell(const ShellStart& start) {
  Shell::Builder builder;
  builder.with_link_opener();
  builder.with_command_handler(start.commands);

  // The configuration is created on a thread of its own with a large stack while this thread
  // waits; the window and the loop then belong to this (the main) thread.
  std::optional<Result<ShellConfig>> config;
  const auto helper = run_on_thread_and_wait(kConfigThreadStackBytes, [&] { config.emplace(start.create_config()); });
  if (!helper) fatal_stop("failed to spawn the configuration thread: " + helper.error());
  if (!config || !*config) {
    const std::string reason = config ? config->error() : "no result";
    (void)write_all(STDERR_FILENO, "kalmira: failed to create the generated configuration: " + reason + "\n");
    end_process_now(kConfigFailureStatus);
  }

  auto shell = builder.build(std::move(**config));
  if (!shell) fatal_stop("running the application failed: " + shell.error());
  // A worker thread of the application may still be busy (a TLS read, an unpacking). Ending here,
  // with the shell still standing and without exit-time destructors and atexit handlers, leaves it nothing
  // torn down to trip over before the process is gone.
  end_process_now((*shell)->run());
}

}  // namespace kalmira
