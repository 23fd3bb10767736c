#include "download/package_download.hpp"

#include <memory>

#include "download/progress_interval.hpp"
#include "download/sha1.hpp"
#include "download/trailing_sha1.hpp"
#include "platform/file_io.hpp"

namespace kalmira {

Status download_package(const std::string& link, const std::string& target, std::uint64_t total, EventSink& events,
                        const HttpsOptions& https, const std::optional<std::string>& expected_sha1,
                        const MonotonicClock& clock) {
  // Set up before anything is sent, so that a missing digest leaves the target untouched.
  std::optional<Sha1> digest;
  if (expected_sha1) {
    auto started = Sha1::start();
    if (!started) return fail(started.error());
    digest.emplace(std::move(*started));
  }

  auto response = HttpsResponse::get(link, https);
  if (!response) return fail(response.error());

  // The hash reads the file back behind the writer, so the target is opened for reading too.
  auto file = digest ? create_truncate_readable(target) : create_truncate(target);
  if (!file) return fail(file.error());
  const int fd = file->get();

  // Declared after the file: on every way out the thread ends before the descriptor closes.
  std::unique_ptr<TrailingSha1> trailing;
  if (digest) {
    auto started = TrailingSha1::start(std::move(*digest), fd);
    if (!started) return fail(started.error());
    trailing = std::move(*started);
  }

  // Each piece goes from the client's receive buffer straight to the file.
  std::uint64_t downloaded = 0;
  ProgressInterval interval;
  auto received = response->receive_body([&](std::span<const std::byte> piece) -> Status {
    if (auto written = write_all(fd, piece); !written) return written;
    downloaded += piece.size();
    if (trailing) trailing->written(downloaded);
    if (const auto now = clock(); interval.due(now)) {
      send_download_progress(events, downloaded, total);
      interval.sent(now);
    }
    return {};
  });
  if (!received) return fail(received.error());

  if (trailing) {
    const auto actual = trailing->finish_hex();
    if (!actual) return fail(actual.error());
    if (*actual != *expected_sha1) {
      return fail("the downloaded package " + target + " does not match its published checksum: expected SHA-1 " +
                  *expected_sha1 + ", got " + *actual);
    }
  }
  return {};
}

}  // namespace kalmira
