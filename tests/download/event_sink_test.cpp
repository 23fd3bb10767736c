/*
 * Checks the JSON text that `progress_payload` and `error_payload` build, and checks that each
 * `send_*` helper emits its fixed event name with the matching payload. `RecordingSink` stores
 * every emitted name and payload so the whole sequence can be compared at once.
 */
#include "common/event_sink.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/recording_sink.hpp"

namespace kalmira {
namespace {

using testing::RecordedEvent;
using testing::RecordingSink;

TEST(EventPayloads, ProgressObjectsHaveTheirTwoMembersInOrderAsPlainIntegers) {
  EXPECT_EQ(progress_payload("downloaded", 0, 0), R"({"downloaded":0,"total":0})");
  EXPECT_EQ(progress_payload("processed", 8192, 117540219), R"({"processed":8192,"total":117540219})");
  // The largest `std::uint64_t` must come out as all twenty digits, not in exponent form or
  // rounded through a floating-point type.
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(progress_payload("downloaded", max, max),
            R"({"downloaded":18446744073709551615,"total":18446744073709551615})");
}

TEST(EventPayloads, ErrorIsAlwaysAJsonString) {
  struct Case {
    std::string message;
    std::string payload;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"No space left on device (os error 28)", R"j("No space left on device (os error 28)")j"},
      {"say \"hi\"\\\n\ttab", R"("say \"hi\"\\\n\ttab")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},  // never throws on foreign bytes
  };
  for (const auto& c : cases) EXPECT_EQ(error_payload(c.message), c.payload) << c.message;
}

TEST(EventPayloads, SendersUseTheFixedNamesAndPayloads) {
  RecordingSink sink;
  send_download_progress(sink, 1, 2);
  send_extract_progress(sink, 3, 4);
  send_error(sink, "");
  send_running(sink);
  send_done(sink);
  const std::vector<RecordedEvent> expected = {
      {"download-progress", R"({"downloaded":1,"total":2})"},
      {"extract-progress", R"({"processed":3,"total":4})"},
      {"error", R"("")"},
      {"running", "null"},
      {"done", "null"},
  };
  // The sink keeps events in call order. `payloads` filters by name, so exactly one error payload
  // must be found among the five events.
  EXPECT_EQ(sink.events(), expected);
  EXPECT_EQ(sink.payloads("error"), std::vector<std::string>{R"("")"});
}

}  // namespace
}  // namespace kalmira
