// A strict streaming reader for records of typed fields, as the settings file and the release
// catalogue carry them: each record is an object in which every required key appears exactly once
// (other keys are skipped whatever their values), or an array of exactly the required field values
// in order. Optional fields are read from the object form only and never make a record unusable:
// one that is missing, repeated or of another kind is left empty.
// Skipped members may hold any valid JSON (numbers of any magnitude, strings of any length or with
// lone escaped surrogates, any nesting); required members keep their exact forms.
// Only the decoded records are kept, their strings at most kMaxFieldText bytes each; skipped
// members and names that match no field are checked but never kept, whatever their length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace kalmira {

enum class FieldKind { String, U32, U64 };

// The longest decoded text a string field may hold. A longer one is refused like a value of the
// wrong kind: no field of ours needs more, and nothing read from outside grows without bound.
inline constexpr std::size_t kMaxFieldText = 64 * 1024;

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
  bool optional = false;
};

// std::monostate only for an optional field that was not taken.
using FieldValue = std::variant<std::monostate, std::string, std::uint64_t>;
using RecordValues = std::vector<FieldValue>;  // in the order of the field list

enum class RecordLayout {
  Single,          // the whole text is one record
  ArrayOfRecords,  // the whole text is an array of records
};

// Called once per complete record; returning false stops the reading with a failure.
using RecordHandler = std::function<bool(RecordValues&&)>;

// Reads a complete JSON text (see common/json_reader.hpp): every byte must belong to it, and only
// JSON white space may surround the value. Fails with a short description of the first violation.
Status read_records(std::string_view text, std::span<const FieldSpec> fields, RecordLayout layout,
                    const RecordHandler& on_record);

// The same, pulled from a stream (a response body behind a streambuf) until it ends, so that only
// one buffer of the text is held at a time.
Status read_records(std::istream& input, std::span<const FieldSpec> fields, RecordLayout layout,
                    const RecordHandler& on_record);

}  // namespace kalmira
