// Fetches the runtime package into its target file, reporting "download-progress" on the way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "download/https_client.hpp"

namespace kalmira {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

// Streams the body of `link` into `target` in pieces of at most 8,192 bytes. The target is created or
// truncated only once the server accepted the request, and is kept whatever happens later.
// `total` is only reported, never compared. With `expected_sha1` (40 lower-case hex digits) the
// body must have that digest, or the download fails naming the file and both digests; callers pass
// the release's `sha1`, so a package the catalogue vouches for is never used unchecked. The digest
// is computed on a second thread that follows the writer through the file, so the transfer never
// waits for it; that thread has ended whenever this function returns.
Status download_package(const std::string& link, const std::string& target, std::uint64_t total, EventSink& events,
                        const HttpsOptions& https, const std::optional<std::string>& expected_sha1 = std::nullopt,
                        const MonotonicClock& clock = steady_now);

}  // namespace kalmira
