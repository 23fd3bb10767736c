/*
 * Turns text into one JSON string literal, replacing invalid UTF-8 instead of throwing.
 */
#include "common/json_text.hpp"

#include <nlohmann/json.hpp>

namespace kalmira {

std::string json_string_lossy(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kalmira
