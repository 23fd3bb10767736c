/*
 * Builds the JSON payload text for the progress and error events: an object holding two decimal
 * integers, or the message as a JSON string.
 */
#include "common/event_sink.hpp"

#include "common/json_text.hpp"

namespace kalmira {

std::string progress_payload(std::string_view first_member, std::uint64_t first, std::uint64_t total) {
  std::string text = "{\"";
  text += first_member;
  text += "\":" + std::to_string(first) + ",\"total\":" + std::to_string(total) + "}";
  return text;
}

std::string error_payload(std::string_view message) { return json_string_lossy(message); }

}  // namespace kalmira
