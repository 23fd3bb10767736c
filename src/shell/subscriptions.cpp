/*
 * Keeps the subscriptions in a map from identifier to event name. Every operation takes the one
 * mutex, so the main thread's changes and the senders' reads on other threads do not race.
 */
#include "shell/subscriptions.hpp"

namespace kalmira {

std::int64_t Subscriptions::add(std::string_view event) {
  std::lock_guard lock(mutex_);
  // clear() leaves the counter alone, so identifiers stay unique across reloads.
  const std::int64_t id = next_id_++;
  events_.emplace(id, std::string(event));
  return id;
}

void Subscriptions::remove(std::int64_t id, std::string_view event) {
  std::lock_guard lock(mutex_);
  const auto found = events_.find(id);
  // Only the id together with the event it was added for ends a subscription; the right id with
  // another name does nothing.
  if (found != events_.end() && found->second == event) events_.erase(found);
}

void Subscriptions::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<std::int64_t> Subscriptions::live_for(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> ids;
  for (const auto& [id, name] : events_) {
    if (name == event) ids.push_back(id);
  }
  return ids;
}

bool Subscriptions::is_live(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  return events_.contains(id);
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace kalmira
