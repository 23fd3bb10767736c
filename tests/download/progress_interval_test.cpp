/*
 * Checks ProgressInterval's pacing: a new interval is due at once, and after sent() it is due
 * again only once more than 300 whole milliseconds have passed, while a clock that went backwards
 * gives not due.
 */
#include "download/progress_interval.hpp"

#include <gtest/gtest.h>

namespace kalmira {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(ProgressInterval, FirstIsDueThenOnlyAfter301WholeMilliseconds) {
  const ProgressInterval::TimePoint start{std::chrono::seconds(1000)};
  struct Case {
    microseconds after_last;
    bool due;
  };
  const Case cases[] = {
      {microseconds(0), false},       {milliseconds(300), false},
      {microseconds(300'999), false},  // 300 in whole milliseconds
      {milliseconds(301), true},      {milliseconds(5000), true},
      {milliseconds(-50), false},  // a clock that went back stops nothing, it just sends nothing
  };
  for (const auto& c : cases) {
    ProgressInterval interval;
    // Each case starts a new interval, so this first check shows it is due before anything has
    // been sent.
    EXPECT_TRUE(interval.due(start + c.after_last));
    interval.sent(start);
    EXPECT_EQ(interval.due(start + c.after_last), c.due) << c.after_last.count() << " us";
  }
}

}  // namespace
}  // namespace kalmira
