#pragma once

#include "common/event_sink.hpp"

namespace kalmira {

// One provisioning run, start to end, reporting only through events: lookup, settings record,
// download, extraction, marker, `running`, the launcher, `done` - or one `error` at the first failure.
void run_provisioning(EventSink& events);

}  // namespace kalmira
