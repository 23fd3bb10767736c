/*
 * Events are kept under one mutex and waiters are woken through one condition variable. emit
 * appends and notifies, each reader takes a copy under the lock, and both waits re-check their
 * condition every time emit notifies.
 */
#include "support/recording_sink.hpp"

#include <algorithm>

namespace kalmira::testing {

Status RecordingSink::emit(std::string_view name, std::string payload_json) {
  {
    const std::lock_guard lock(mutex_);
    events_.push_back(RecordedEvent{std::string(name), std::move(payload_json)});
  }
  // The notify comes after the lock is released, so a woken waiter does not block at once on the
  // mutex held by emit.
  arrived_.notify_all();
  return {};
}

std::vector<RecordedEvent> RecordingSink::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingSink::payloads(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& event : events_) {
    if (event.name == name) result.push_back(event.payload);
  }
  return result;
}

std::size_t RecordingSink::size() const {
  const std::lock_guard lock(mutex_);
  return events_.size();
}

bool RecordingSink::wait_for_count(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate checks it once more at the deadline, so events that arrived by then
  // still give true.
  return arrived_.wait_for(lock, limit, [&] { return events_.size() >= count; });
}

bool RecordingSink::wait_for(std::string_view name, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] {
    // Any earlier event with the name counts, not only one arriving during the wait.
    return std::ranges::any_of(events_, [&](const RecordedEvent& event) { return event.name == name; });
  });
}

}  // namespace kalmira::testing
