/*
 * Reads the catalogue's JSON array through the shared record reader, checking every element
 * against the field table and keeping only the first as a JavaRelease. The reader hands over
 * values in the table's order, which to_release depends on when it takes them by index.
 */
#include "download/release_catalogue.hpp"

#include <algorithm>
#include <array>

#include "common/ascii.hpp"
#include "common/json_records.hpp"

namespace kalmira {

namespace {

// The record's six keys in the order of the array form, then the optional checksum.
constexpr std::array kReleaseFields = {
    FieldSpec{"downloadUrl", FieldKind::String}, FieldSpec{"featureVersion", FieldKind::U32},
    FieldSpec{"packageType", FieldKind::String}, FieldSpec{"version", FieldKind::String},
    FieldSpec{"filename", FieldKind::String},    FieldSpec{"size", FieldKind::U64},
    FieldSpec{"sha1", FieldKind::String, true},
};

// The indices follow kReleaseFields; featureVersion arrives as a 64-bit value and is narrowed
// after the U32 kind checked its range.
JavaRelease to_release(RecordValues&& values) {
  JavaRelease release{
      .downloadUrl = std::move(std::get<std::string>(values[0])),
      .featureVersion = static_cast<std::uint32_t>(std::get<std::uint64_t>(values[1])),
      .packageType = std::move(std::get<std::string>(values[2])),
      .version = std::move(std::get<std::string>(values[3])),
      .filename = std::move(std::get<std::string>(values[4])),
      .size = std::get<std::uint64_t>(values[5]),
      .sha1 = std::nullopt,
  };
  // An upper-case digest is lowered to match the lower-case hex that Sha1 produces; an absent or
  // malformed one leaves sha1 empty, so the package goes unchecked.
  if (auto* sha1 = std::get_if<std::string>(&values[6]); sha1 != nullptr && is_sha1_hex(*sha1)) {
    release.sha1 = ascii_lowered(*sha1);
  }
  return release;
}

}  // namespace

bool is_sha1_hex(std::string_view text) {
  return text.size() == 40 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Result<JavaRelease> read_catalogue(std::istream& body) {
  // Later elements are checked in full but not kept.
  std::optional<JavaRelease> first;
  // The callback returns true for every element so that the reader goes on to the end and checks
  // the whole array.
  const auto read = read_records(body, kReleaseFields, RecordLayout::ArrayOfRecords, [&](RecordValues&& values) {
    if (!first) first = to_release(std::move(values));
    return true;
  });
  if (!read) return fail(read.error());
  // Only an empty array gets here with nothing kept.
  if (!first) return fail("No releases found");
  return std::move(*first);
}

}  // namespace kalmira
