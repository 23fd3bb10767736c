#include "common/json_records.hpp"

#include <algorithm>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>

namespace kalmira {

namespace {

using json = nlohmann::json;

// Walks the SAX events of one JSON text and checks them against the record rules as they come.
class RecordSax final : public nlohmann::json_sax<json> {
 public:
  RecordSax(std::span<const FieldSpec> fields, RecordLayout layout, const RecordHandler& on_record)
      : fields_(fields), layout_(layout), on_record_(on_record) {
    for (std::size_t index = 0; index < fields_.size(); ++index) {
      if (!fields_[index].optional) required_.push_back(index);
    }
  }

  const std::string& failure() const { return failure_; }
  bool complete() const { return complete_; }

  bool null() override { return scalar(Scalar{}); }
  bool boolean(bool) override { return scalar(Scalar{}); }
  bool number_integer(number_integer_t value) override {
    // Non-negative integers arrive as unsigned; this is a negative one, or "-0".
    return value == 0 ? scalar(Scalar{.kind = Scalar::Unsigned, .number = 0}) : scalar(Scalar{.kind = Scalar::Negative});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar(Scalar{.kind = Scalar::Unsigned, .number = value});
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Scalar{.kind = Scalar::Fraction}); }
  bool string(string_t& value) override { return scalar(Scalar{.kind = Scalar::Text, .text = &value}); }
  bool binary(binary_t&) override { return refuse("unexpected binary value"); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (skip_depth_ > 0 || depth() != record_depth()) return true;
    pending_ = kSkip;
    for (std::size_t index = 0; index < fields_.size(); ++index) {
      if (fields_[index].key != name) continue;
      if (fields_[index].optional) {
        // A repeated optional member counts as absent, whatever its values.
        if (seen_[index]) {
          values_[index] = std::monostate{};
          return true;
        }
        seen_[index] = true;
      } else if (seen_[index]) {
        return refuse("duplicate field `" + name + "`");
      }
      pending_ = index;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    if (failure_.empty()) failure_ = "invalid JSON at byte " + std::to_string(position) + ": " + error.what();
    return false;
  }

 private:
  static constexpr std::size_t kSkip = std::numeric_limits<std::size_t>::max();

  struct Scalar {
    enum Kind { Other, Negative, Fraction, Unsigned, Text } kind = Other;
    std::uint64_t number = 0;
    std::string* text = nullptr;
  };

  // Containers are tracked by kind; skipped values only count their depth.
  std::size_t depth() const { return stack_.size(); }
  std::size_t record_depth() const { return layout_ == RecordLayout::Single ? 1 : 2; }

  bool refuse(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    return false;
  }

  bool open(bool is_object) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (complete_) return refuse("trailing value");
    if (depth() < record_depth()) {
      if (layout_ == RecordLayout::ArrayOfRecords && depth() == 0) {
        if (is_object) return refuse("expected an array of records");
        stack_.push_back(false);
        return true;
      }
      // The start of a record.
      stack_.push_back(is_object);
      values_.assign(fields_.size(), FieldValue{});
      seen_.assign(fields_.size(), false);
      next_element_ = 0;
      pending_ = kSkip;
      return true;
    }
    // A container inside a record: only an ignored member may hold one.
    if (stack_.back() && (pending_ == kSkip || fields_[pending_].optional)) {
      pending_ = kSkip;
      skip_depth_ = 1;
      return true;
    }
    return refuse("unexpected nested value");
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const bool was_record = depth() == record_depth();
    stack_.pop_back();
    if (was_record) {
      for (const std::size_t index : required_) {
        if (!seen_[index]) return refuse("missing field `" + std::string(fields_[index].key) + "`");
      }
      if (!on_record_(std::move(values_))) return refuse("record refused");
    }
    if (depth() == 0) complete_ = true;
    return true;
  }

  bool scalar(const Scalar& value) {
    if (skip_depth_ > 0) return true;
    if (depth() < record_depth()) {
      return refuse(layout_ == RecordLayout::Single ? "expected an object or an array" : "expected an array of records");
    }
    std::size_t index;
    if (stack_.back()) {
      if (pending_ == kSkip) return true;  // value of an ignored member
      index = std::exchange(pending_, kSkip);
    } else {
      if (next_element_ >= required_.size()) return refuse("too many elements in record");
      index = required_[next_element_++];
    }
    seen_[index] = true;
    const FieldSpec& field = fields_[index];
    if (decode(field, value, values_[index])) return true;
    if (field.optional) return true;  // left empty
    return refuse(field.kind == FieldKind::String
                      ? "field `" + std::string(field.key) + "` must be a string"
                      : "field `" + std::string(field.key) + "` must be an unsigned integer in range");
  }

  // Stores the value when it has the field's kind and range.
  static bool decode(const FieldSpec& field, const Scalar& value, FieldValue& out) {
    switch (field.kind) {
      case FieldKind::String:
        if (value.kind != Scalar::Text) return false;
        out = std::move(*value.text);
        return true;
      case FieldKind::U32:
      case FieldKind::U64: {
        const std::uint64_t limit = field.kind == FieldKind::U32 ? std::numeric_limits<std::uint32_t>::max()
                                                                 : std::numeric_limits<std::uint64_t>::max();
        if (value.kind != Scalar::Unsigned || value.number > limit) return false;
        out = value.number;
        return true;
      }
    }
    return false;
  }

  std::span<const FieldSpec> fields_;
  RecordLayout layout_;
  const RecordHandler& on_record_;
  std::vector<std::size_t> required_;  // field indices, in order; the array form carries these only

  std::vector<bool> stack_;  // true for an object
  std::size_t skip_depth_ = 0;
  std::size_t pending_ = kSkip;
  std::size_t next_element_ = 0;
  RecordValues values_;
  std::vector<bool> seen_;
  bool complete_ = false;
  std::string failure_;
};

template <class Input>
Status run(Input&& input, std::span<const FieldSpec> fields, RecordLayout layout, const RecordHandler& on_record) {
  RecordSax sax(fields, layout, on_record);
  const bool accepted = json::sax_parse(std::forward<Input>(input), &sax, json::input_format_t::json, true);
  if (!accepted || !sax.complete()) return fail(sax.failure().empty() ? "invalid JSON" : sax.failure());
  return {};
}

}  // namespace

Status read_records(std::string_view text, std::span<const FieldSpec> fields, RecordLayout layout,
                    const RecordHandler& on_record) {
  // The JSON library would skip a byte-order mark; it is not white space here.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the value");
  return run(text, fields, layout, on_record);
}

Status read_records(std::istream& input, std::span<const FieldSpec> fields, RecordLayout layout,
                    const RecordHandler& on_record) {
  if (input.peek() == 0xEF) return fail("byte-order mark before the value");
  return run(input, fields, layout, on_record);
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t length;
    std::uint32_t code;
    std::uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

}  // namespace kalmira
