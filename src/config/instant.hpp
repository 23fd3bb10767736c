// An instant in UTC with nanoseconds, wide enough for every RFC 3339 year (0000 to 9999).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalmira {

struct Instant {
  std::int64_t seconds = 0;       // since 1970-01-01T00:00:00Z
  std::uint32_t nanoseconds = 0;  // 0..999,999,999
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// The real-time clock, in UTC, with nanoseconds.
Instant now_utc();

// "2025-01-01T00:00:00Z", with a fraction of 3, 6 or 9 digits chosen by the nanoseconds
// (none when they are 0). Meant for instants within the years 0000..9999: the clock's, or what
// parse_rfc3339 gave; others are written in a form that no reader takes.
std::string format_rfc3339(const Instant& instant);

// An RFC 3339 date-time with "Z" or a ±hh:mm offset and optional fraction, converted to UTC.
// A leap second (seconds field 60) is accepted. A date whose UTC form leaves the years 0000..9999
// is refused, so that everything accepted here is written back by format_rfc3339 and read equal.
std::optional<Instant> parse_rfc3339(std::string_view text);

// True when `recorded` lies more than `limit_seconds` before `now`; exactly the limit is not.
bool older_than(const Instant& recorded, const Instant& now, std::int64_t limit_seconds);

}  // namespace kalmira
