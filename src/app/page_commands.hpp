// The two commands of the progress page: `start_download` starts a provisioning run, `close_app`
// ends the program. Any other name is left to the shell, which rejects it as unknown.
#pragma once

#include <cstddef>
#include <functional>

#include "common/event_sink.hpp"
#include "shell/commands.hpp"

namespace kalmira {

// One provisioning run, reporting through the sink (the program passes run_provisioning).
using ProvisioningWorker = std::function<void(EventSink&)>;

// The provisioning worker's stack: a fixed size rather than whatever the C library derives from
// the stack limit, which differs from one system to the next.
inline constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

CommandHandler page_commands(ProvisioningWorker worker);

}  // namespace kalmira
