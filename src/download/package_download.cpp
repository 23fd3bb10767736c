#include "download/package_download.hpp"

#include "download/progress_interval.hpp"
#include "download/sha1.hpp"
#include "platform/file_io.hpp"

namespace kalmira {

Status download_package(const std::string& link, const std::string& target, std::uint64_t total, EventSink& events,
                        const HttpsOptions& https, const std::optional<std::string>& expected_sha1,
                        const MonotonicClock& clock) {
  std::optional<Sha1> digest;
  if (expected_sha1) {
    auto started = Sha1::start();
    if (!started) return fail(started.error());
    digest.emplace(std::move(*started));
  }

  auto response = HttpsResponse::get(link, https);
  if (!response) return fail(response.error());

  auto file = create_truncate(target);
  if (!file) return fail(file.error());

  // Each piece goes from the client's receive buffer straight to the file.
  const int fd = file->get();
  std::uint64_t downloaded = 0;
  ProgressInterval interval;
  auto received = response->receive_body([&](std::span<const std::byte> piece) -> Status {
    if (auto written = write_all(fd, piece); !written) return written;
    if (digest) digest->update(piece);
    downloaded += piece.size();
    if (const auto now = clock(); interval.due(now)) {
      send_download_progress(events, downloaded, total);
      interval.sent(now);
    }
    return {};
  });
  if (!received) return fail(received.error());
  file->reset();

  if (digest) {
    const auto actual = digest->finish_hex();
    if (!actual) return fail(actual.error());
    if (*actual != *expected_sha1) {
      return fail("the downloaded package " + target + " does not match its published checksum: expected SHA-1 " +
                  *expected_sha1 + ", got " + *actual);
    }
  }
  return {};
}

}  // namespace kalmira
