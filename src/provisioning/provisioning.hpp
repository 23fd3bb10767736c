// The provisioning worker: one run from the release lookup to the started launcher, above the
// parts it runs (download, archive, settings record, launch), which know nothing of each other.
#pragma once

#include <string>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "download/release_lookup.hpp"

namespace kalmira {

// One provisioning run, start to end, reporting only through events: lookup, settings record,
// download, extraction, marker, `running`, the launcher, `done` - or one `error` at the first
// failure, after which nothing more is sent. Nothing is retried or rolled back.
// `own_executable` holds the launcher archive that the run starts at its end.
void run_provisioning(EventSink& events, const Endpoints& endpoints, const Result<std::string>& own_executable);

}  // namespace kalmira
