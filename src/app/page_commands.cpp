#include "app/page_commands.hpp"

#include <memory>

#include "platform/end_process.hpp"
#include "shell/fatal.hpp"
#include "shell/threads.hpp"

namespace kalmira {

namespace {

void start_download(CommandCall& call, const ProvisioningWorker& worker) {
  const std::shared_ptr<AppHandle>& app = call.app();
  // At most one provisioning run at a time in the process: two runs would write the same settings
  // file, package and runtime folder. A start while a run is under way is ignored (answered null,
  // no second worker). The flag belongs to the application handle, which the run keeps alive and
  // whose flag the run clears as it ends; commands arrive on the main thread only.
  bool idle = false;
  if (app->background_run_active().compare_exchange_strong(idle, true)) {
    auto started = spawn_detached(kWorkerStackBytes, [app, worker] {
      worker(*app);
      app->background_run_active().store(false);
    });
    if (!started) fatal_stop("failed to spawn thread: " + started.error());
  }
  call.resolve("null");
}

void close_app(CommandCall& call) {
  if (!call.app()->request_exit(0)) {
    // The loop is gone already: nothing would ever act on the request.
    end_process_now(0);
  }
  call.resolve("null");
}

}  // namespace

CommandHandler page_commands(ProvisioningWorker worker) {
  return [worker = std::move(worker)](std::string_view name, CommandCall& call) {
    if (name == "start_download") {
      start_download(call, worker);
      return true;
    }
    if (name == "close_app") {
      close_app(call);
      return true;
    }
    return false;
  };
}

}  // namespace kalmira
