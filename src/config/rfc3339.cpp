/*
 * Converts between Instant and RFC 3339 text through day counts of the proleptic Gregorian
 * calendar. parse_rfc3339 reads each field in a fixed order, checks its range, applies the zone
 * offset and refuses any UTC result outside kFirstSecond..kLastSecond. Because of that bound,
 * format_rfc3339 can write back every instant the parser accepts. older_than compares two instants
 * by borrowing across the nanosecond part.
 */
#include <time.h>

#include <cstdio>

#include "config/instant.hpp"

namespace kalmira {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // The count starts each year on 1 March, so the leap day falls at its end; January and February
  // are counted in the year before.
  year -= month <= 2;
  // This is floor division into 400-year eras of 146097 days; the subtraction makes negative years
  // round down, so year -1 gives era -1.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // The month index runs from March = 0, and (153*m+2)/5 gives the days before that month; m = 1
  // (April) gives 31.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // The final shift makes 1970-01-01 come out as day 0.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civil_from_days(std::int64_t days) {
  // This inverts days_from_civil: it shifts back to the March-based origin, then splits the count
  // into eras.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  // The terms take out the leap days of the 4-, 100- and 400-year cycles, giving the year within
  // the era, 0..399.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted in the year before, so they get their year back here.
  return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

// The first and last second of the years that four digits can write, 0000 to 9999.
constexpr std::int64_t kFirstSecond = days_from_civil(0, 1, 1) * 86400;
// That is 9999-12-31T23:59:59, one second before year 10000 begins.
constexpr std::int64_t kLastSecond = days_from_civil(10000, 1, 1) * 86400 - 1;

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1..12; the range check in parse_rfc3339 tests it before this call.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` decimal digits.
bool digits(std::string_view text, std::size_t& at, std::size_t count, unsigned& value) {
  // Fails without moving `at` when fewer than `count` characters remain or any of them is not a
  // digit.
  if (text.size() < at + count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  at += count;
  return true;
}

bool literal(std::string_view text, std::size_t& at, char expected) {
  if (at >= text.size() || text[at] != expected) return false;
  ++at;
  return true;
}

}  // namespace

Instant now_utc() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

std::string format_rfc3339(const Instant& instant) {
  std::int64_t days = instant.seconds / 86400;
  std::int64_t second_of_day = instant.seconds % 86400;
  // Division truncates toward zero, so a negative count leaves a negative remainder; moving one
  // day back gives floor division, so -1 becomes 1969-12-31T23:59:59.
  if (second_of_day < 0) second_of_day += 86400, --days;
  const Civil date = civil_from_days(days);

  char text[48];
  int length =
      std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(date.year),
                    date.month, date.day, static_cast<long long>(second_of_day / 3600),
                    static_cast<long long>(second_of_day / 60 % 60), static_cast<long long>(second_of_day % 60));
  const std::uint32_t nanos = instant.nanoseconds;
  // The shortest of 3, 6 or 9 digits that loses nothing is chosen: 1,500,000 ns prints .001500 and
  // 1,500 ns prints .000001500.
  if (nanos == 0) {
  } else if (nanos % 1'000'000 == 0) {
    length += std::snprintf(text + length, sizeof text - length, ".%03u", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    length += std::snprintf(text + length, sizeof text - length, ".%06u", nanos / 1'000);
  } else {
    length += std::snprintf(text + length, sizeof text - length, ".%09u", nanos);
  }
  return std::string(text, static_cast<std::size_t>(length)) + "Z";
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  std::size_t at = 0;
  unsigned year, month, day, hour, minute, second;
  if (!digits(text, at, 4, year) || !literal(text, at, '-') || !digits(text, at, 2, month) || !literal(text, at, '-') ||
      !digits(text, at, 2, day)) {
    return std::nullopt;
  }
  // RFC 3339 allows a lower-case separator and zone letter.
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't')) return std::nullopt;
  ++at;
  if (!digits(text, at, 2, hour) || !literal(text, at, ':') || !digits(text, at, 2, minute) ||
      !literal(text, at, ':') || !digits(text, at, 2, second)) {
    return std::nullopt;
  }
  // Second 60 is let through for a leap second; other fields must lie in their usual ranges.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }

  std::uint32_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past the ninth are below a nanosecond and dropped.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[at] - '0');
      ++count, ++at;
    }
    if (count == 0) return std::nullopt;
    // The digits are padded to nine places, so ".5" gives 500,000,000 ns.
    for (; count < 9; ++count) nanos *= 10;
  }

  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const bool negative = text[at] == '-';
    ++at;
    unsigned offset_hours, offset_minutes;
    if (!digits(text, at, 2, offset_hours) || !literal(text, at, ':') || !digits(text, at, 2, offset_minutes) ||
        offset_hours > 23 || offset_minutes > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below, so 10:00+02:00 becomes 08:00 UTC.
    offset = static_cast<std::int64_t>(offset_hours * 3600 + offset_minutes * 60) * (negative ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Any character left after the zone refuses the whole text.
  if (at != text.size()) return std::nullopt;

  // A leap second counts as the next minute's second 0, so 23:59:60Z equals the next day's
  // 00:00:00Z.
  const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // Only what can be written back: the UTC form must stay within the years 0000 to 9999, which an
  // offset or a leap second at either end would leave.
  const std::int64_t utc = local - offset;
  if (utc < kFirstSecond || utc > kLastSecond) return std::nullopt;
  return Instant{utc, nanos};
}

bool older_than(const Instant& recorded, const Instant& now, std::int64_t limit_seconds) {
  // Elapsed = now - recorded as whole seconds plus a nanosecond part in 0..999,999,999.
  std::int64_t seconds = now.seconds - recorded.seconds;
  std::int64_t nanos = static_cast<std::int64_t>(now.nanoseconds) - recorded.nanoseconds;
  // A borrow keeps the nanosecond part non-negative: from 9.7 s to 10.2 s gives nanos 500,000,000
  // and seconds 0.
  if (nanos < 0) nanos += 1'000'000'000, --seconds;
  // Exactly the limit with zero nanoseconds gives false, and any nanoseconds past it give true.
  return seconds > limit_seconds || (seconds == limit_seconds && nanos > 0);
}

}  // namespace kalmira
