#include "archive/zip_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/little_endian.hpp"
#include "platform/retry.hpp"

namespace kalmira {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kRecordSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kRecordSize = 46;
constexpr std::size_t kMaxComment = 65535;
constexpr std::uint32_t kArchiveExtraDataSignature = 0x08064b50;
constexpr std::size_t kZip64EncryptionFields = 28;

std::uint16_t u16(const unsigned char* p) { return load_little_endian<std::uint16_t>(p); }
std::uint32_t u32(const unsigned char* p) { return load_little_endian<std::uint32_t>(p); }
std::uint64_t u64(const unsigned char* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

// Reads exactly `size` bytes at `offset`: false at the end of the file; a failed read is an i/o
// error.
Result<bool> read_at(int file, std::uint64_t offset, void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count =
        retry_on_interrupt([&] { return ::pread(file, bytes + done, size - done, static_cast<off_t>(offset + done)); });
    if (count < 0) return fail(zip_text::kIoError);
    if (count == 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint32_t kNarrow32 = 0xFFFFFFFF;

// Fills in the 64-bit values that the record's 32-bit fields only point to: the ZIP64 extra field
// holds those that are all ones, in the order size, compressed size, local header offset.
Status apply_zip64_extra(const std::vector<unsigned char>& extra, ZipRecord& record) {
  std::vector<std::uint64_t*> wide;
  if (record.size == kNarrow32) wide.push_back(&record.size);
  if (record.compressed_size == kNarrow32) wide.push_back(&record.compressed_size);
  if (record.local_header == kNarrow32) wide.push_back(&record.local_header);
  if (wide.empty()) return {};
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t id = u16(&extra[at]);
    const std::uint16_t length = u16(&extra[at + 2]);
    if (at + 4 + length > extra.size()) break;
    if (id == 0x0001) {
      if (wide.size() * 8 > length) return fail(zip_text::invalid("truncated ZIP64 extra field"));
      for (std::size_t i = 0; i < wide.size(); ++i) *wide[i] = u64(&extra[at + 4 + 8 * i]);
      return {};
    }
    at += 4 + length;
  }
  return fail(zip_text::invalid("missing ZIP64 extra field"));
}

std::unexpected<std::string> multi_volume() {
  return fail(zip_text::unsupported("multi-volume archives are not supported"));
}

std::unexpected<std::string> encrypted_directory() {
  return fail(zip_text::unsupported("the central directory is encrypted"));
}

// What the end records say of the central directory: from the classic record, or from the ZIP64
// record where a locator points at one.
struct EndValues {
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;  // as recorded, counted from the archive's first byte
  std::uint64_t directory_end = 0;     // file position where the directory ends
  bool one_volume = true;
  // A version 2 ZIP64 end record (version needed 6.2 or later, with the fields that describe an
  // encrypted directory): the values it masks may look like several volumes.
  bool encryption_record = false;
};

Result<EndValues> read_end_records(int file, std::uint64_t file_size) {
  // The end record sits within the last 22 + 65535 bytes; look from the back.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSize + kMaxComment);
  std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
  auto tail_read = read_at(file, file_size - tail_size, tail.data(), tail.size());
  if (!tail_read) return fail(tail_read.error());
  if (!*tail_read) return fail(zip_text::kIoError);
  std::optional<std::size_t> found;
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (u32(&tail[at]) == kEndSignature && at + kEndSize + u16(&tail[at + 20]) <= tail.size()) {
      found = at;
      break;
    }
  }
  if (!found) return fail(zip_text::invalid("not a Zip archive"));
  const unsigned char* end = &tail[*found];
  const std::uint64_t end_position = file_size - tail_size + *found;
  EndValues values{
      .entries = u16(end + 10),
      .directory_size = u32(end + 12),
      .directory_offset = u32(end + 16),
      .directory_end = end_position,
      .one_volume = u16(end + 4) == 0 && u16(end + 6) == 0 && u16(end + 8) == u16(end + 10),
  };

  // A ZIP64 locator right in front of the end record points at the 64-bit end record, whose values
  // stand for the classic ones (these then often hold nothing but all-ones placeholders).
  if (end_position >= kZip64LocatorSize) {
    unsigned char locator[kZip64LocatorSize];
    auto read = read_at(file, end_position - kZip64LocatorSize, locator, sizeof locator);
    if (!read) return fail(read.error());
    if (*read && u32(locator) == kZip64LocatorSignature) {
      // The recorded position counts from the archive's first byte; with data in front of the
      // archive the record is found right before the locator instead.
      const std::uint64_t behind_locator = end_position - kZip64LocatorSize;
      std::optional<std::uint64_t> zip64_position;
      unsigned char zip64[kZip64EndSize];
      for (const std::uint64_t candidate :
           {u64(locator + 8), behind_locator - std::min(behind_locator, kZip64EndSize)}) {
        if (candidate > behind_locator || behind_locator - candidate < kZip64EndSize) continue;
        auto zip64_read = read_at(file, candidate, zip64, sizeof zip64);
        if (!zip64_read) return fail(zip64_read.error());
        if (*zip64_read && u32(zip64) == kZip64EndSignature) {
          zip64_position = candidate;
          break;
        }
      }
      if (!zip64_position) return fail(zip_text::invalid("bad ZIP64 end of central directory record"));
      values.encryption_record = u64(zip64 + 4) >= kZip64EndSize - 12 + kZip64EncryptionFields && (zip64[14] >= 62);
      values.one_volume = u32(zip64 + 16) == 0 && u32(zip64 + 20) == 0 && u64(zip64 + 24) == u64(zip64 + 32);
      values.entries = u64(zip64 + 32);
      values.directory_size = u64(zip64 + 40);
      values.directory_offset = u64(zip64 + 48);
      values.directory_end = *zip64_position;
    }
  }
  return values;
}

}  // namespace

Result<ZipDirectory> ZipDirectory::read(int file) {
  struct stat info {};
  if (::fstat(file, &info) != 0) return fail(zip_text::kIoError);
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  if (file_size < kEndSize) return fail(zip_text::invalid("not a Zip archive"));

  auto end_values = read_end_records(file, file_size);
  if (!end_values) return fail(end_values.error());
  const auto [entries, directory_size, directory_offset, directory_end, one_volume, encryption_record] = *end_values;
  // An encrypted directory starts with an archive extra data record (the decryption header's).
  if (directory_size >= 4 && directory_size <= directory_end) {
    unsigned char signature[4];
    auto read = read_at(file, directory_end - directory_size, signature, sizeof signature);
    if (!read) return fail(read.error());
    if (*read && u32(signature) == kArchiveExtraDataSignature) return encrypted_directory();
  }
  if (!one_volume) return encryption_record ? encrypted_directory() : multi_volume();

  ZipDirectory directory(file, file_size);
  if (entries == 0) return directory;
  if (directory_size > directory_end || entries > directory_size / kRecordSize) {
    return fail(zip_text::invalid("central directory does not fit in the file"));
  }
  // Offsets count from the archive's first byte; data in front of it shifts them.
  const std::uint64_t directory_start = directory_end - directory_size;
  directory.recorded_base_ = directory_offset;
  directory.actual_base_ = directory_start;

  std::uint64_t position = directory_start;
  directory.places_.reserve(static_cast<std::size_t>(entries));
  std::vector<ZipEntryRange> ranges;
  ranges.reserve(static_cast<std::size_t>(entries));
  for (std::uint64_t i = 0; i < entries; ++i) {
    auto record = directory.record({position, 0});
    if (!record) return fail(record.error());
    if (auto range = directory.range(*record); !range) {
      return fail(range.error());
    } else if (*range) {
      ranges.push_back(**range);
    }
    unsigned char fixed[kRecordSize];
    auto read = read_at(file, position, fixed, sizeof fixed);
    if (!read) return fail(read.error());
    const std::uint64_t length = kRecordSize + u16(fixed + 28) + u16(fixed + 30) + u16(fixed + 32);
    if (record->local_header >= file_size) return fail(zip_text::invalid("local file header lies outside the file"));
    directory.places_.push_back({position, record->local_header});
    position += length;
    if (position > directory_end) return fail(zip_text::invalid("truncated central directory"));
  }
  // Two entries sharing one local header would be one set of data unpacked twice.
  std::vector<std::uint64_t> offsets;
  offsets.reserve(directory.places_.size());
  for (const auto& place : directory.places_) offsets.push_back(place.local_header);
  std::sort(offsets.begin(), offsets.end());
  if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end()) {
    return fail(zip_text::invalid("two entries share one local file header"));
  }
  // Entries whose bytes overlap would unpack one payload many times over, growing with the square
  // of the package; every real archive keeps them apart.
  std::sort(ranges.begin(), ranges.end(),
            [](const ZipEntryRange& a, const ZipEntryRange& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start < ranges[i - 1].end) return fail(zip_text::invalid("entries overlap in the file"));
  }
  return directory;
}

Result<std::optional<ZipEntryRange>> ZipDirectory::range(const ZipRecord& record) const {
  if (record.local_header >= file_size_) return std::nullopt;
  auto data = data_offset(record);
  if (!data) {
    if (data.error() == zip_text::kIoError) return fail(data.error());
    return std::nullopt;
  }
  return ZipEntryRange{record.local_header, *data + record.compressed_size};
}

Result<ZipRecord> ZipDirectory::record(const ZipRecordPlace& place) const {
  unsigned char fixed[kRecordSize];
  auto read = read_at(file_, place.record, fixed, sizeof fixed);
  if (!read) return fail(read.error());
  if (!*read || u32(fixed) != kRecordSignature) return fail(zip_text::invalid("bad central directory record"));
  ZipRecord record;
  record.made_by = u16(fixed + 4);
  record.flags = u16(fixed + 8);
  record.method = u16(fixed + 10);
  record.crc = u32(fixed + 16);
  record.compressed_size = u32(fixed + 20);
  record.size = u32(fixed + 24);
  record.external_attributes = u32(fixed + 38);
  std::uint64_t local_offset = u32(fixed + 42);
  const std::uint16_t name_length = u16(fixed + 28);
  record.name.resize(name_length);
  std::vector<unsigned char> extra(u16(fixed + 30));
  auto name_read = read_at(file_, place.record + kRecordSize, record.name.data(), record.name.size());
  if (!name_read) return fail(name_read.error());
  auto extra_read = read_at(file_, place.record + kRecordSize + name_length, extra.data(), extra.size());
  if (!extra_read) return fail(extra_read.error());
  if (!*name_read || !*extra_read) return fail(zip_text::invalid("truncated central directory"));
  record.local_header = local_offset;
  if (auto applied = apply_zip64_extra(extra, record); !applied) return fail(applied.error());
  local_offset = record.local_header;
  // Offsets come from the file: move them in unsigned arithmetic, checking both ends.
  if (local_offset >= recorded_base_) {
    const std::uint64_t ahead = local_offset - recorded_base_;
    if (ahead > UINT64_MAX - actual_base_) return fail(zip_text::invalid("local file header lies outside the file"));
    record.local_header = actual_base_ + ahead;
  } else {
    const std::uint64_t behind = recorded_base_ - local_offset;
    if (behind > actual_base_) return fail(zip_text::invalid("local file header lies outside the file"));
    record.local_header = actual_base_ - behind;
  }
  return record;
}

Result<std::uint64_t> ZipDirectory::data_offset(const ZipRecord& record) const {
  unsigned char local[kLocalHeaderSize];
  auto read = read_at(file_, record.local_header, local, sizeof local);
  if (!read) return fail(read.error());
  if (!*read || u32(local) != kLocalHeaderSignature) return fail(zip_text::invalid("Invalid local file header"));
  const std::uint64_t data = record.local_header + kLocalHeaderSize + u16(local + 26) + u16(local + 28);
  if (data > file_size_ || record.compressed_size > file_size_ - data)
    return fail(zip_text::invalid("entry data lies outside the file"));
  return data;
}

}  // namespace kalmira
