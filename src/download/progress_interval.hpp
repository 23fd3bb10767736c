// The pacing of progress events: the first one at once, then one only when at least 301 ms have
// passed since the previous one (more than 300 ms counted in whole milliseconds), however fast
// the pieces come.
#pragma once

#include <chrono>
#include <optional>

namespace kalmira {

class ProgressInterval {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kMinimum{301};

  // True when an event is due at `now`. A clock that went back makes no event due; it never stops
  // the work that reports.
  bool due(TimePoint now) const {
    return !last_ || std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_) >= kMinimum;
  }
  void sent(TimePoint now) { last_ = now; }

 private:
  std::optional<TimePoint> last_;
};

}  // namespace kalmira
