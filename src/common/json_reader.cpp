/*
 * Implements read_json over two byte sources, a string view and a stream buffer, which share one
 * templated Reader that pulls bytes only through peek, advance and offset. The Reader runs a
 * single loop driven by an Expect state and a stack of open containers, and it calls the
 * JsonEvents handler as each token is finished. Before each string it asks the handler how much
 * decoded text to keep; anything past that is validated but not stored. read_from catches
 * bad_alloc, so running out of memory becomes a Status failure that carries the byte offset.
 */
#include "common/json_reader.hpp"

#include <limits>
#include <new>
#include <streambuf>
#include <vector>

#include "common/utf8.hpp"

namespace kalmira {

namespace {

// peek returns this at end of input. It lies below every byte value (0 to 255), so it never equals
// a real byte.
constexpr int kEnd = -1;

class TextSource {
 public:
  explicit TextSource(std::string_view text) : begin_(text.data()), next_(begin_), end_(begin_ + text.size()) {}

  // Bytes are widened through unsigned char so that 0x80 to 0xFF stay positive and distinct from
  // kEnd.
  int peek() const { return next_ < end_ ? static_cast<unsigned char>(*next_) : kEnd; }
  void advance() { ++next_; }
  std::size_t offset() const { return static_cast<std::size_t>(next_ - begin_); }

 private:
  const char* begin_;
  const char* next_;
  const char* end_;
};

class StreamSource {
 public:
  explicit StreamSource(std::streambuf& input) : input_(input) {}

  // The buffer is not asked again once it has reported its end: a response body may not allow it.
  int peek() {
    if (ended_) return kEnd;
    const auto c = input_.sgetc();
    if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) {
      ended_ = true;
      return kEnd;
    }
    return static_cast<unsigned char>(std::streambuf::traits_type::to_char_type(c));
  }
  void advance() {
    // Only called after peek has returned a byte, so the consumed value is already known. offset_
    // counts consumed bytes for error positions.
    input_.sbumpc();
    ++offset_;
  }
  std::size_t offset() const { return offset_; }

 private:
  std::streambuf& input_;
  std::size_t offset_ = 0;
  bool ended_ = false;
};

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the code point's UTF-8 form into `out` and gives its length.
std::size_t encode_utf8(std::uint32_t code, char (&out)[4]) {
  // Code points reach here only from escapes (at most 0xFFFF), joined surrogate pairs (0x10000 to
  // 0x10FFFF) or U+FFFD, so the four-byte branch never needs more than 21 bits. For example,
  // U+00E9 becomes 0xC3 0xA9.
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

// Stands in for every escaped surrogate that has no partner.
constexpr std::uint32_t kReplacement = 0xFFFD;

template <class Source>
class Reader {
 public:
  Reader(Source& source, JsonEvents& events) : source_(source), events_(events) {}

  // Trace of "[1]": the '[' seen in Value pushes false and moves to FirstValue; '1' is read by
  // scalar, and after_value gives CommaOrClose because the stack is not empty; ']' closes the
  // array, leaves the stack empty and moves to End; kEnd then returns success.
  Status run() {
    // What may come next, after white space.
    enum class Expect { Value, FirstValue, Key, FirstKey, Colon, CommaOrClose, End };
    Expect expect = Expect::Value;
    // Once the outermost value is complete, only the end of input may follow, so "1 2" fails with
    // "expected end of input".
    const auto after_value = [this] { return open_.empty() ? Expect::End : Expect::CommaOrClose; };
    for (;;) {
      while (is_space(source_.peek())) source_.advance();
      const int c = source_.peek();
      // End is checked before the kEnd test because reaching the end of input is success only in
      // this state.
      if (expect == Expect::End) {
        if (c == kEnd) return {};
        return error("expected end of input");
      }
      if (c == kEnd) return error("unexpected end of input");
      switch (expect) {
        // ']' is accepted only right after '['. After a comma the state is Value, which sends ']'
        // to scalar, so "[1,]" fails with "expected a value".
        case Expect::FirstValue:
          if (c == ']') {
            if (auto closed = close(); !closed) return closed;
            expect = after_value();
            break;
          }
          [[fallthrough]];
        case Expect::Value:
          if (c == '{' || c == '[') {
            source_.advance();
            // The stack is pushed before on_begin, so the handler already sees the new depth.
            // push_back may throw bad_alloc, which read_from catches.
            open_.push_back(c == '{');
            if (auto begun = events_.on_begin(c == '{'); !begun) return begun;
            expect = c == '{' ? Expect::FirstKey : Expect::FirstValue;
            break;
          }
          if (auto read = scalar(c); !read) return read;
          expect = after_value();
          break;
        case Expect::FirstKey:
          if (c == '}') {
            if (auto closed = close(); !closed) return closed;
            expect = after_value();
            break;
          }
          [[fallthrough]];
        case Expect::Key:
          if (c != '"') return error("expected a member name");
          if (auto read = string(true); !read) return read;
          expect = Expect::Colon;
          break;
        case Expect::Colon:
          if (c != ':') return error("expected ':'");
          source_.advance();
          expect = Expect::Value;
          break;
        case Expect::CommaOrClose:
          if (c == ',') {
            source_.advance();
            // After a comma an object expects Key, not FirstKey, so a trailing comma before '}' is
            // refused.
            expect = open_.back() ? Expect::Key : Expect::Value;
          } else if (c == (open_.back() ? '}' : ']')) {
            if (auto closed = close(); !closed) return closed;
            expect = after_value();
          } else {
            return error(open_.back() ? "expected ',' or '}'" : "expected ',' or ']'");
          }
          break;
        // Never reached, because End returns above. The case only keeps the switch exhaustive.
        case Expect::End:
          break;
      }
    }
  }

 private:
  // The offset is that of the byte being looked at. In "[1 2]" the '2' is at byte 3, giving
  // "invalid JSON at byte 3: expected ',' or ']'".
  std::unexpected<std::string> error(std::string_view what) const {
    return fail("invalid JSON at byte " + std::to_string(source_.offset()) + ": " + std::string(what));
  }

  // The caller has only peeked the closing bracket; it is consumed here, and the stack is popped
  // before on_end runs.
  Status close() {
    source_.advance();
    open_.pop_back();
    return events_.on_end();
  }

  // c was peeked, not consumed, so each branch reads the value from its first byte.
  Status scalar(int c) {
    if (c == '"') return string(false);
    if (c == '-' || is_digit(c)) return number();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    // Only a leading 0xEF gets this specific message. The same byte elsewhere gets the generic
    // one.
    if (c == 0xEF && source_.offset() == 0) return error("byte-order mark before the value");
    return error("expected a value");
  }

  // Stops at the first byte that differs. A trailing letter, as in "truex", is not consumed here
  // and is refused by the next state.
  Status literal(std::string_view word) {
    for (const char expected : word) {
      if (source_.peek() != expected) return error("invalid literal");
      source_.advance();
    }
    return events_.on_literal();
  }

  // A leading '0' consumes just that digit, so "01" leaves '1' for the next state and fails there.
  Status number() {
    JsonNumber number;
    if (source_.peek() == '-') {
      number.negative = true;
      source_.advance();
    }
    if (source_.peek() == '0') {
      source_.advance();
    } else if (is_digit(source_.peek())) {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      for (int c = source_.peek(); is_digit(c); c = source_.peek()) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test ensures magnitude * 10 + digit cannot wrap. 18446744073709551615 is accepted,
        // while for ...616 the check 1844674407370955161 <= 1844674407370955160 fails.
        if (number.fits && number.magnitude <= (kMax - digit) / 10) {
          number.magnitude = number.magnitude * 10 + digit;
        } else {
          // Once fits is false it stays false; the remaining digits are still consumed and
          // checked.
          number.fits = false;
        }
        source_.advance();
      }
    } else {
      return error("invalid number");
    }
    if (source_.peek() == '.') {
      source_.advance();
      number.integer = false;
      if (!digits()) return error("invalid number");
    }
    if (source_.peek() == 'e' || source_.peek() == 'E') {
      source_.advance();
      number.integer = false;
      if (source_.peek() == '+' || source_.peek() == '-') source_.advance();
      if (!digits()) return error("invalid number");
    }
    // Any fraction or exponent marks the number as not fitting, even "1.0".
    if (!number.integer) number.fits = false;
    return events_.on_number(number);
  }

  // One or more digits.
  bool digits() {
    if (!is_digit(source_.peek())) return false;
    while (is_digit(source_.peek())) source_.advance();
    return true;
  }

  // high holds an escaped high surrogate until the next unit arrives. Anything other than a low
  // surrogate makes lone_high write U+FFFD in its place and mark the string as not text.
  Status string(bool is_key) {
    source_.advance();  // the opening quote
    text_.clear();
    // text_ is cleared and the limit fetched again for each string, because the handler may have
    // moved the previous text away.
    limit_ = events_.string_limit(is_key);
    whole_ = true;
    bool is_text = true;
    std::uint32_t high = 0;  // a high surrogate waiting for its partner
    const auto lone_high = [&] {
      if (high == 0) return;
      keep_code(kReplacement);
      is_text = false;
      high = 0;
    };
    for (;;) {
      const int c = source_.peek();
      if (c == kEnd) return error("unexpected end of input in a string");
      if (c == '"') {
        source_.advance();
        break;
      }
      // c is at least 0 here, because kEnd was handled above. Every raw byte below 0x20, NUL
      // included, is refused.
      if (c < 0x20) return error("control character in a string");
      if (c == '\\') {
        source_.advance();
        const auto code = escape();
        if (!code) return std::unexpected(code.error());
        if (*code >= 0xD800 && *code <= 0xDBFF) {
          lone_high();
          high = *code;
        } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
          if (high != 0) {
            keep_code(0x10000 + ((high - 0xD800) << 10) + (*code - 0xDC00));
            high = 0;
          } else {
            keep_code(kReplacement);
            is_text = false;
          }
        } else {
          lone_high();
          keep_code(*code);
        }
        continue;
      }
      lone_high();
      if (c < 0x80) {
        const char byte = static_cast<char>(c);
        keep({&byte, 1});
        source_.advance();
      } else if (auto read = utf8_sequence(c); !read) {
        return read;
      }
    }
    // Catches a string that ends right after a high surrogate.
    lone_high();
    // The JsonString refers to text_ itself, so whatever the handler moves out is gone before the
    // next string.
    const JsonString string{text_, is_text, whole_};
    return is_key ? events_.on_key(string) : events_.on_string(string);
  }

  // Adds decoded bytes to the kept text while it stays within the limit; past it, the text is
  // dropped and nothing more is kept.
  void keep(std::string_view bytes) {
    if (!whole_) return;
    // Written as a subtraction so it cannot overflow. text_.size() never exceeds limit_, so the
    // subtraction cannot wrap either. With limit 3 and "ab" kept, é (2 bytes) exceeds 1, so the
    // text is dropped. With limit 0, the first byte already drops it.
    if (bytes.size() > limit_ - text_.size()) {
      whole_ = false;
      text_.clear();
      return;
    }
    text_ += bytes;
  }

  void keep_code(std::uint32_t code) {
    char bytes[4];
    keep({bytes, encode_utf8(code, bytes)});
  }

  // After the backslash: the code unit the escape stands for.
  Result<std::uint32_t> escape() {
    // c is the byte after the backslash. 'u' consumes itself and four hex digits, then returns
    // early; every other escape is consumed by the single advance at the end.
    const int c = source_.peek();
    std::uint32_t code;
    switch (c) {
      case '"':
        code = '"';
        break;
      case '\\':
        code = '\\';
        break;
      case '/':
        code = '/';
        break;
      case 'b':
        code = '\b';
        break;
      case 'f':
        code = '\f';
        break;
      case 'n':
        code = '\n';
        break;
      case 'r':
        code = '\r';
        break;
      case 't':
        code = '\t';
        break;
      case 'u': {
        source_.advance();
        code = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = hex_value(source_.peek());
          if (digit < 0) return error("invalid \\u escape");
          code = code << 4 | static_cast<std::uint32_t>(digit);
          source_.advance();
        }
        return code;
      }
      default:
        return error("invalid escape");
    }
    source_.advance();
    return code;
  }

  // A multi-byte UTF-8 sequence starting with `lead`: no overlongs, no surrogates, nothing above
  // U+10FFFF. Its bytes are kept as they are.
  Status utf8_sequence(int lead_byte) {
    // A byte refused by utf8::lead fails here. Otherwise lead supplies the sequence length and the
    // lead byte's starting bits for the accumulator.
    const auto lead = utf8::lead(static_cast<std::uint32_t>(lead_byte));
    if (!lead) return error("invalid UTF-8 in a string");
    std::uint32_t code = lead->code;
    char bytes[4];
    bytes[0] = static_cast<char>(lead_byte);
    source_.advance();
    for (std::size_t i = 1; i < lead->length; ++i) {
      const int c = source_.peek();
      // A truncated sequence or a byte that is not a continuation fails before the value is
      // assembled.
      if (c == kEnd || !utf8::is_continuation(static_cast<std::uint32_t>(c))) return error("invalid UTF-8 in a string");
      code = code << 6 | static_cast<std::uint32_t>(c & 0x3F);
      bytes[i] = static_cast<char>(c);
      source_.advance();
    }
    // Overlongs, surrogates and values above U+10FFFF only show in the assembled value, so they
    // are checked after the loop.
    if (!utf8::is_well_formed(code, *lead)) return error("invalid UTF-8 in a string");
    // The source bytes are kept as they are, not re-encoded.
    keep({bytes, lead->length});
    return {};
  }

  Source& source_;
  JsonEvents& events_;
  std::vector<bool> open_;  // the open containers, innermost last: true for an object
  std::string text_;        // the kept part of the string being read, reused
  std::size_t limit_ = 0;   // of the string being read
  bool whole_ = true;       // nothing of it dropped yet
};

template <class Source>
Status read_from(Source source, JsonEvents& events) {
  Reader<Source> reader(source, events);
  try {
    return reader.run();
  } catch (const std::bad_alloc&) {
    return fail("out of memory reading JSON at byte " + std::to_string(source.offset()));
  }
}

}  // namespace

Status read_json(std::string_view text, JsonEvents& events) { return read_from(TextSource(text), events); }

Status read_json(std::streambuf& input, JsonEvents& events) { return read_from(StreamSource(input), events); }

}  // namespace kalmira
