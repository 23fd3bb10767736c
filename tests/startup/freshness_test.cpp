/*
 * Checks older_than at the freshness limit: a record turns stale only once now is strictly past
 * the recorded instant plus kFreshnessLimitSeconds, compared down to the nanosecond, and a now
 * earlier than the record never counts as stale.
 */
#include <gtest/gtest.h>

#include "startup/startup.hpp"

namespace kalmira {
namespace {

TEST(Freshness, ThirtyDaysIsTheLastFreshMoment) {
  const Instant recorded{1'735'689'600, 250};
  const struct {
    const char* name;
    Instant now;
    bool stale;
  } cases[] = {
      {"same instant", recorded, false},
      {"exactly 30 days", {recorded.seconds + kFreshnessLimitSeconds, 250}, false},
      {"one nanosecond more", {recorded.seconds + kFreshnessLimitSeconds, 251}, true},
      {"a second more", {recorded.seconds + kFreshnessLimitSeconds + 1, 0}, true},
      {"nanoseconds borrow", {recorded.seconds + kFreshnessLimitSeconds, 249}, false},
      {"in the future", {recorded.seconds - 86'400 * 400, 0}, false},
  };
  // The recorded instant carries 250 ns, so a now at the limit with 249 ns is still short of it
  // and fresh, while 251 ns is past it and stale.
  for (const auto& c : cases) EXPECT_EQ(older_than(recorded, c.now, kFreshnessLimitSeconds), c.stale) << c.name;
}

}  // namespace
}  // namespace kalmira
