/*
 * Reads JSON records that have a fixed list of fields and passes each completed record to a
 * callback. RecordRules is the JsonEvents handler that read_json drives. A stack of container
 * kinds finds the record level: depth 1 for Single, and depth 2 inside the outer array for
 * ArrayOfRecords. In object records, members are matched to fields by key; in array records,
 * elements fill the required fields in order. Values are decoded as they arrive, containers under
 * ignored or optional members are skipped by counting their depth, and when a record closes its
 * required fields are checked before the values are moved to the callback.
 */
#include "common/json_records.hpp"

#include <algorithm>
#include <istream>
#include <limits>
#include <utility>

#include "common/json_reader.hpp"

namespace kalmira {

namespace {

// Checks the reader's events against the record rules as they come.
class RecordRules final : public JsonEvents {
 public:
  // Keys longer than longest_key_ cannot match any field, so keeping more than that is never
  // needed; such names arrive not whole.
  RecordRules(std::span<const FieldSpec> fields, RecordLayout layout, const RecordHandler& on_record)
      : fields_(fields), layout_(layout), on_record_(on_record) {
    for (std::size_t index = 0; index < fields_.size(); ++index) {
      if (!fields_[index].optional) required_.push_back(index);
      longest_key_ = std::max(longest_key_, fields_[index].key.size());
    }
  }

  // Only the names of a record's members and the values of its string fields are kept.
  std::size_t string_limit(bool is_key) override {
    // Strings outside the record level or inside skipped containers are only checked.
    if (skip_depth_ > 0 || depth() != record_depth()) return 0;
    if (is_key) return stack_.back() ? longest_key_ : 0;
    std::size_t index = kSkip;
    if (stack_.back()) {
      index = pending_;
    } else if (next_element_ < required_.size()) {
      index = required_[next_element_];
    }
    // Only string fields keep text, up to kMaxFieldText; longer values arrive not whole and become
    // TooLong.
    return index != kSkip && fields_[index].kind == FieldKind::String ? kMaxFieldText : 0;
  }

  Status on_literal() override { return scalar(Scalar{}); }
  Status on_number(const JsonNumber& number) override {
    // "-0" is a zero like any other.
    if (number.integer && number.fits && (!number.negative || number.magnitude == 0)) {
      return scalar(Scalar{.kind = Scalar::Unsigned, .number = number.magnitude});
    }
    return scalar(Scalar{});
  }
  Status on_string(const JsonString& value) override {
    Scalar::Kind kind = Scalar::Text;
    if (!value.whole) {
      kind = Scalar::TooLong;
    } else if (!value.is_text) {
      kind = Scalar::LoneSurrogate;
    }
    return scalar(Scalar{.kind = kind, .text = &value.text});
  }

  Status on_begin(bool is_object) override { return open(is_object); }
  Status on_end() override { return close(); }

  Status on_key(const JsonString& name) override {
    if (skip_depth_ > 0 || depth() != record_depth()) return {};
    pending_ = kSkip;
    // pending_ stays kSkip, so the value of this member is ignored.
    if (!name.is_text || !name.whole) return {};  // names no field
    for (std::size_t index = 0; index < fields_.size(); ++index) {
      if (fields_[index].key != name.text) continue;
      if (fields_[index].optional) {
        // A repeated optional member counts as absent, whatever its values.
        if (seen_[index]) {
          values_[index] = std::monostate{};
          return {};
        }
        seen_[index] = true;
      } else if (seen_[index]) {
        return fail("duplicate field `" + name.text + "`");
      }
      pending_ = index;
    }
    return {};
  }

 private:
  static constexpr std::size_t kSkip = std::numeric_limits<std::size_t>::max();

  struct Scalar {
    enum Kind { Other, Unsigned, Text, LoneSurrogate, TooLong } kind = Other;
    std::uint64_t number = 0;
    std::string* text = nullptr;
  };

  // Containers are tracked by kind; skipped values only count their depth.
  std::size_t depth() const { return stack_.size(); }
  std::size_t record_depth() const { return layout_ == RecordLayout::Single ? 1 : 2; }

  Status open(bool is_object) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return {};
    }
    if (depth() < record_depth()) {
      if (layout_ == RecordLayout::ArrayOfRecords && depth() == 0) {
        if (is_object) return fail("expected an array of records");
        stack_.push_back(false);
        return {};
      }
      // The start of a record.
      stack_.push_back(is_object);
      // Reset for each record; the previous values were moved to the callback.
      values_.assign(fields_.size(), FieldValue{});
      seen_.assign(fields_.size(), false);
      next_element_ = 0;
      pending_ = kSkip;
      return {};
    }
    // A container inside a record: only an ignored member may hold one.
    if (stack_.back() && (pending_ == kSkip || fields_[pending_].optional)) {
      pending_ = kSkip;
      skip_depth_ = 1;
      return {};
    }
    return fail("unexpected nested value");
  }

  Status close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return {};
    }
    // Taken before the pop, because the depth changes afterwards.
    const bool was_record = depth() == record_depth();
    stack_.pop_back();
    if (was_record) {
      for (const std::size_t index : required_) {
        if (!seen_[index]) return fail("missing field `" + std::string(fields_[index].key) + "`");
      }
      if (!on_record_(std::move(values_))) return fail("record refused");
    }
    return {};
  }

  Status scalar(const Scalar& value) {
    if (skip_depth_ > 0) return {};
    // A scalar as the top value, or as an element of the outer array, is refused.
    if (depth() < record_depth()) {
      return fail(layout_ == RecordLayout::Single ? "expected an object or an array" : "expected an array of records");
    }
    std::size_t index;
    if (stack_.back()) {
      if (pending_ == kSkip) return {};  // value of an ignored member
      index = std::exchange(pending_, kSkip);
    } else {
      // Array records carry only the required fields, in order, so any further element fails.
      if (next_element_ >= required_.size()) return fail("too many elements in record");
      index = required_[next_element_++];
    }
    seen_[index] = true;
    const FieldSpec& field = fields_[index];
    if (decode(field, value, values_[index])) return {};
    // seen_ was already set, so a duplicate key still counts, and the field stays empty.
    if (field.optional) return {};  // left empty
    const std::string name = "field `" + std::string(field.key) + "`";
    if (value.kind == Scalar::LoneSurrogate) return fail(name + " holds a lone surrogate");
    if (value.kind == Scalar::TooLong && field.kind == FieldKind::String) {
      return fail(name + " is longer than " + std::to_string(kMaxFieldText) + " bytes");
    }
    return fail(field.kind == FieldKind::String ? name + " must be a string"
                                                : name + " must be an unsigned integer in range");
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
        // For example, 4294967296 fails a U32 field but fits a U64 field.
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
  std::size_t longest_key_ = 0;

  std::vector<bool> stack_;  // the record's containers and those around it: true for an object
  std::size_t skip_depth_ = 0;
  std::size_t pending_ = kSkip;
  std::size_t next_element_ = 0;
  RecordValues values_;
  std::vector<bool> seen_;
};

}  // namespace

Status read_records(std::string_view text, std::span<const FieldSpec> fields, RecordLayout layout,
                    const RecordHandler& on_record) {
  RecordRules rules(fields, layout, on_record);
  return read_json(text, rules);
}

Status read_records(std::istream& input, std::span<const FieldSpec> fields, RecordLayout layout,
                    const RecordHandler& on_record) {
  RecordRules rules(fields, layout, on_record);
  // A stream with no buffer fails before any reading.
  if (input.rdbuf() == nullptr) return fail("no input");
  return read_json(*input.rdbuf(), rules);
}

}  // namespace kalmira
