// How provisioning tells the page what it is doing: five named events with JSON payloads. The shell
// implements the sink; provisioning code knows nothing else of the shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kalmira {

namespace event {
inline constexpr std::string_view kDownloadProgress = "download-progress";
inline constexpr std::string_view kExtractProgress = "extract-progress";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kDone = "done";
}  // namespace event

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event whose payload is already JSON text. Safe to call from any thread; events reach
  // the page in the order sent. Senders ignore the outcome.
  virtual Status emit(std::string_view name, std::string payload_json) = 0;
};

// The payloads, serialised once, exactly: progress objects with their two members in order as plain
// decimal integers, `error` a JSON string, `running` and `done` null.
std::string progress_payload(std::string_view first_member, std::uint64_t first, std::uint64_t total);
std::string error_payload(std::string_view message);

inline void send_download_progress(EventSink& sink, std::uint64_t downloaded, std::uint64_t total) {
  (void)sink.emit(event::kDownloadProgress, progress_payload("downloaded", downloaded, total));
}
inline void send_extract_progress(EventSink& sink, std::uint64_t processed, std::uint64_t total) {
  (void)sink.emit(event::kExtractProgress, progress_payload("processed", processed, total));
}
inline void send_error(EventSink& sink, std::string_view message) {
  (void)sink.emit(event::kError, error_payload(message));
}
inline void send_running(EventSink& sink) { (void)sink.emit(event::kRunning, "null"); }
inline void send_done(EventSink& sink) { (void)sink.emit(event::kDone, "null"); }

}  // namespace kalmira
