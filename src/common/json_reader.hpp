// A strict streaming JSON reader: it checks one complete JSON text against the grammar of RFC 8259
// and hands each token to an event handler as it is read, without building a document.
//
// - Only JSON white space (space, tab, line feed, carriage return) may surround the value; the input
//   must end there, so a NUL byte or a byte-order mark anywhere outside a string is refused like any
//   other stray byte, and raw control characters (NUL among them) are refused inside strings.
// - Numbers are checked by the grammar alone: any magnitude is valid. The handler learns whether a
//   number is an integer and, when its magnitude fits 64 bits, that magnitude.
// - Strings must be UTF-8 and their escapes well formed. An escaped surrogate without its partner is
//   valid JSON but no Unicode text: the string is still handed over, marked as not text, with U+FFFD
//   in place of the lone surrogate.
// - Containers are followed with an explicit stack of one bit a level, never by recursion, so
//   hostile nesting costs no call stack and at most an eighth of its own size in memory; any depth
//   is valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kalmira {

struct JsonNumber {
  bool negative = false;
  bool integer = true;  // no fraction and no exponent
  bool fits = true;     // an integer whose magnitude fits 64 bits
  std::uint64_t magnitude = 0;
};

// Each event may stop the reading by failing; that failure is what the reader returns. The string
// passed to on_key and on_string is the reader's buffer: the handler may move it away.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual Status on_begin(bool object) = 0;
  virtual Status on_end() = 0;
  virtual Status on_key(std::string& name, bool is_text) = 0;
  virtual Status on_string(std::string& value, bool is_text) = 0;
  virtual Status on_number(const JsonNumber& number) = 0;
  virtual Status on_literal() = 0;  // true, false or null
};

// Syntax failures read "invalid JSON at byte N: <what>", N counting from 0.
Status read_json(std::string_view text, JsonEvents& events);

// The same, pulled byte by byte from a stream buffer until it reports its end.
Status read_json(std::streambuf& input, JsonEvents& events);

}  // namespace kalmira
