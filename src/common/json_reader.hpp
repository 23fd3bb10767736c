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
// - Before each string the handler says how much of its decoded text it takes; the rest is checked
//   as it streams past and never kept, so a string of any length costs no memory of its own.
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

// A member name or string value as read.
struct JsonString {
  std::string& text;  // the reader's buffer, which the handler may move away; empty unless `whole`
  bool is_text;       // false when a lone surrogate was replaced by U+FFFD
  bool whole;         // the decoded text fit the handler's limit and is all in `text`
};

// Each event may stop the reading by failing; that failure is what the reader returns.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  // Asked before each string: at most how many bytes of its decoded (UTF-8) text to keep. With 0
  // the string is only checked; a longer string is checked to its end and handed over not whole.
  virtual std::size_t string_limit(bool is_key) = 0;
  virtual Status on_begin(bool object) = 0;
  virtual Status on_end() = 0;
  virtual Status on_key(const JsonString& name) = 0;
  virtual Status on_string(const JsonString& value) = 0;
  virtual Status on_number(const JsonNumber& number) = 0;
  virtual Status on_literal() = 0;  // true, false or null
};

// Syntax failures read "invalid JSON at byte N: <what>", N counting from 0. Memory running out (the
// nesting stack grows with the input) is a failure too ("out of memory reading JSON at byte N"),
// never an exception.
Status read_json(std::string_view text, JsonEvents& events);

// The same, pulled byte by byte from a stream buffer until it reports its end.
Status read_json(std::streambuf& input, JsonEvents& events);

}  // namespace kalmira
