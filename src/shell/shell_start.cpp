#include "shell/shell_start.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "download/provisioning.hpp"
#include "platform/end_process.hpp"
#include "platform/file_io.hpp"
#include "shell/fatal.hpp"
#include "shell/shell.hpp"
#include "shell/threads.hpp"

namespace kalmira {

namespace {

// Set before anything of the window path exists, so the whole shell and every process started
// from it (the Java launcher included) see them, whatever the values were before.
void prepare_environment() {
  ::setenv("__GL_THREADED_OPTIMIZATIONS", "0", 1);
  ::setenv("__NV_DISABLE_EXPLICIT_SYNC", "1", 1);
}

CommandHandler combine(CommandHandler first, CommandHandler second) {
  if (!second) return first;
  return [first = std::move(first), second = std::move(second)](std::string_view name, CommandCall& call) {
    return first(name, call) || second(name, call);
  };
}

}  // namespace

void run_shell(const Result<std::string>& own_executable) {
  run_shell(ShellStart{
      .create_config = create_shell_config,
      .worker = [own_executable](EventSink& events) { run_provisioning(events, own_executable); },
      .extra_commands = {},
  });
}

void run_shell(const ShellStart& start) {
  prepare_environment();

  Shell::Builder builder;
  builder.with_link_opener();
  builder.with_command_handler(combine(page_commands(start.worker), start.extra_commands));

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
  // A provisioning worker may still be inside a TLS read or an unpacking. Ending here, with the
  // shell still standing and without exit-time destructors and atexit handlers, leaves it nothing
  // torn down to trip over before the process is gone.
  end_process_now((*shell)->run());
}

}  // namespace kalmira
