// The central directory of a ZIP package, read by hand: the number of entries (ZIP64 included),
// where each entry's local header is, and each entry's recorded name, method, flags, sizes, CRC-32
// and attributes. Only the position of each record is kept; a record is read again when its entry
// comes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kalmira {

namespace zip_text {
inline constexpr const char* kInvalid = "invalid Zip archive: ";
inline constexpr const char* kUnsupported = "unsupported Zip archive: ";
inline std::string invalid(std::string_view reason) { return kInvalid + std::string(reason); }
inline std::string unsupported(std::string_view reason) { return kUnsupported + std::string(reason); }
inline constexpr const char* kIoError = "i/o error";
inline constexpr const char* kWrongSize = "entry data does not match its recorded size";
}  // namespace zip_text

struct ZipRecordPlace {
  std::uint64_t record = 0;        // file position of the central-directory record
  std::uint64_t local_header = 0;  // file position of the entry's local header
};

// Where an entry's bytes lie in the file: [local header, end of its data).
struct ZipEntryRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct ZipRecord {
  std::string name;           // raw bytes as stored
  std::uint16_t made_by = 0;  // high byte: the host system the entry was made on
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_header = 0;  // file position
};

class ZipDirectory {
 public:
  // Reads the end records and walks the directory once to validate it and note where each
  // entry's record and local header are. Entries whose local headers or data overlap are refused
  // here, before anything is written.
  static Result<ZipDirectory> read(int file);

  // In central-directory order.
  const std::vector<ZipRecordPlace>& places() const { return places_; }

  Result<ZipRecord> record(const ZipRecordPlace& place) const;

  // Where the entry's compressed data starts, after its local header; the data must lie inside
  // the file.
  Result<std::uint64_t> data_offset(const ZipRecord& record) const;

 private:
  ZipDirectory(int file, std::uint64_t file_size) : file_(file), file_size_(file_size) {}
  // The entry's range; nullopt when its local header or data cannot be found (the entry fails
  // with its own text when its turn comes).
  Result<std::optional<ZipEntryRange>> range(const ZipRecord& record) const;
  int file_;
  std::uint64_t file_size_;
  // Data placed in front of the archive moves every recorded offset: a recorded offset of
  // `recorded_base_` lies at file position `actual_base_`.
  std::uint64_t recorded_base_ = 0;
  std::uint64_t actual_base_ = 0;
  std::vector<ZipRecordPlace> places_;
};

}  // namespace kalmira
