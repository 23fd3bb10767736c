#pragma once

#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "download/release_lookup.hpp"

namespace kalmira {

// One provisioning run, start to end, reporting only through events: lookup, settings record,
// download, extraction, marker, `running`, the launcher, `done` - or one `error` at the first
// failure, after which nothing more is sent. Nothing is retried or rolled back.
// `own_executable` holds the launcher archive that the run starts at its end.
void run_provisioning(EventSink& events, const Result<std::string>& own_executable);
void run_provisioning(EventSink& events, const Endpoints& endpoints, const Result<std::string>& own_executable);

// The release's file name must name one file directly inside the settings folder, and none of the
// folder's own files (the settings file, a staged update, the runtime folder `runtime_name`):
// anything else is refused before it is used as a path.
Status check_package_file_name(std::string_view filename, std::string_view runtime_name);

}  // namespace kalmira
