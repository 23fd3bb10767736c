/*
 * Turns posted text into one of the Message variants and formats the JSON replies, events and
 * delivery script sent back. Parsing uses nlohmann::json with exceptions turned off. A message
 * must carry an integer id before anything else is checked. Outgoing messages are built by string
 * concatenation: names and error texts are escaped, and values and payloads are spliced in
 * unchanged.
 */
#include "shell/bridge_protocol.hpp"

#include <nlohmann/json.hpp>

#include "common/json_text.hpp"

namespace kalmira::bridge {

namespace {

using nlohmann::json;

const json* member(const json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const json& object, const char* name) {
  const json* value = member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> integer_member(const json& object, const char* name) {
  const json* value = member(object, name);
  if (value == nullptr) return std::nullopt;
  // Only a JSON integer counts; a fractional id or a string such as "7" gives nothing.
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<Message> parse_message(std::string_view text) {
  // The false argument turns exceptions off, so invalid text yields a discarded value instead of
  // throwing.
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  const auto id = integer_member(message, "id");
  if (!id) return std::nullopt;

  const std::string* type = string_member(message, "type");
  if (type == nullptr) return Malformed{*id, "bad message: no type"};

  if (*type == "invoke") {
    const std::string* command = string_member(message, "cmd");
    if (command == nullptr) return Malformed{*id, "bad message: no command name"};
    const json* arguments = member(message, "args");
    // A missing or null args becomes "{}", so a command always sees an object; an array, string or
    // number is rejected.
    if (arguments != nullptr && !arguments->is_object() && !arguments->is_null()) {
      return Malformed{*id, "bad message: the arguments of a command must be an object"};
    }
    return Invoke{*id, *command, arguments != nullptr && arguments->is_object() ? arguments->dump() : "{}"};
  }
  if (*type == "listen" || *type == "unlisten") {
    const std::string* event = string_member(message, "event");
    if (event == nullptr) return Malformed{*id, "bad message: no event name"};
    // Listen needs only the event name; unlisten also needs the integer subscription that an
    // earlier listen returned.
    if (*type == "listen") return Listen{*id, *event};
    const auto subscription = integer_member(message, "subscription");
    if (!subscription) return Malformed{*id, "bad message: no subscription"};
    return Unlisten{*id, *event, *subscription};
  }
  if (*type == "window") {
    const std::string* operation = string_member(message, "op");
    if (operation == nullptr) return Malformed{*id, "bad message: no window operation"};
    return WindowOperation{*id, *operation};
  }
  return Malformed{*id, "bad message: unknown type " + *type};
}

std::string reply_ok(std::int64_t id, std::string_view value_json) {
  // For example id 3 with value null gives {"type":"reply","id":3,"ok":true,"value":null}.
  std::string text = R"({"type":"reply","id":)" + std::to_string(id) + R"(,"ok":true,"value":)";
  text += value_json;
  return text + "}";
}

std::string reply_error(std::int64_t id, std::string_view message) {
  return R"({"type":"reply","id":)" + std::to_string(id) + R"(,"ok":false,"error":)" + json_string_lossy(message) + "}";
}

std::string event_envelope(std::string_view event, std::int64_t subscription, std::string_view payload_json) {
  std::string text = R"({"type":"event","event":)" + json_string_lossy(event) + R"(,"id":)" +
                     std::to_string(subscription) + R"(,"payload":)";
  text += payload_json;
  return text + "}";
}

std::string delivery_script(std::string_view message_json) {
  // A JSON object is also a JavaScript expression, so the message needs no second encoding.
  std::string script = "typeof window.__kalmiraReceive === 'function' && window.__kalmiraReceive(";
  script += message_json;
  return script + ");";
}

}  // namespace kalmira::bridge
