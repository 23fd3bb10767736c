#include "common/event_sink.hpp"

#include <nlohmann/json.hpp>

namespace kalmira {

std::string progress_payload(std::string_view first_member, std::uint64_t first, std::uint64_t total) {
  std::string text = "{\"";
  text += first_member;
  text += "\":" + std::to_string(first) + ",\"total\":" + std::to_string(total) + "}";
  return text;
}

std::string error_payload(std::string_view message) {
  // Messages may carry bytes from the outside (names inside an archive); never throw on them.
  return nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kalmira
