// The page's live event subscriptions. Changed on the main thread as the page listens and stops
// listening; read from whichever thread sends an event, which decides at that moment who hears it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kalmira {

class Subscriptions {
 public:
  // A new subscription to `event`; identifiers are never reused within a run of the program.
  std::int64_t add(std::string_view event);
  // Ends a subscription of that event; unknown identifiers are no error.
  void remove(std::int64_t id, std::string_view event);
  // Ends all of them (the page was reloaded: its listeners are gone).
  void clear();

  std::vector<std::int64_t> live_for(std::string_view event) const;
  bool is_live(std::int64_t id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, std::string> events_;  // subscription -> event name, in order of subscribing
  std::int64_t next_id_ = 1;
};

// Event names are limited to what the page library and the native senders use: letters, digits,
// and "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace kalmira
