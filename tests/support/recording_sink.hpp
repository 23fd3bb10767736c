// An event sink that keeps every event it is given, in order, for tests to inspect. Safe to use
// from the thread that sends and the thread that checks at the same time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "common/event_sink.hpp"

namespace kalmira::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;  // JSON text as sent
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingSink final : public EventSink {
 public:
  Status emit(std::string_view name, std::string payload_json) override;

  std::vector<RecordedEvent> events() const;
  // Only the payloads of the events with this name.
  std::vector<std::string> payloads(std::string_view name) const;
  std::size_t size() const;

  // Waits until at least `count` events arrived or the time is up; true when they did.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Waits until an event with this name arrived or the time is up.
  bool wait_for(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedEvent> events_;
};

}  // namespace kalmira::testing
