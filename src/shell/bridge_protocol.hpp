// The text of the page <-> native conversation. The page posts JSON strings to the "kalmira"
// message handler; the native side answers by calling window.__kalmiraReceive with one JSON
// object. Parsing and formatting live here, apart from what the messages do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"

namespace kalmira::bridge {

// The name of the page's message handler, the same on every platform.
inline constexpr std::string_view kMessageHandler = "kalmira";

struct Invoke {
  std::int64_t id;
  std::string command;
  std::string arguments_json;  // an object
};
struct Listen {
  std::int64_t id;
  std::string event;
};
struct Unlisten {
  std::int64_t id;
  std::string event;
  std::int64_t subscription;
};
struct WindowOperation {
  std::int64_t id;
  std::string operation;
};
// A message that has an id but cannot be acted on: answered with an error.
struct Malformed {
  std::int64_t id;
  std::string reason;
};

using Message = std::variant<Invoke, Listen, Unlisten, WindowOperation, Malformed>;

// Nothing when the text carries no integer id to answer to (such a message is dropped).
std::optional<Message> parse_message(std::string_view text);

// Messages to the page, as JSON text. `value_json` and `payload_json` are inserted as they are and
// must be JSON already.
std::string reply_ok(std::int64_t id, std::string_view value_json);
std::string reply_error(std::int64_t id, std::string_view message);
std::string event_envelope(std::string_view event, std::int64_t subscription, std::string_view payload_json);

// The script that hands one message to the page; a page without a receiver loses it.
std::string delivery_script(std::string_view message_json);

}  // namespace kalmira::bridge
