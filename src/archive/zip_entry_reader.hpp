// The decoded data of one ZIP entry, whatever its method. Each decoder reads the entry's compressed
// bytes straight from the package, so entries can be taken in any order, and every entry, links
// included, is decoded as plain data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "archive/libarchive_api.hpp"
#include "archive/lzma_api.hpp"
#include "common/result.hpp"

namespace kalmira {

struct ZipEntryData {
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint64_t offset = 0;  // file position of the compressed data
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // as the directory records it
  std::uint32_t crc = 0;
};

// Stored, deflate, Deflate64, bzip2, LZMA, Zstandard, XZ and PPMd.
bool zip_method_supported(std::uint16_t method);

class ZipEntryReader {
 public:
  virtual ~ZipEntryReader() = default;
  // Fills the front of `out` with the next decoded bytes; 0 at the end of the data. A failure is
  // the text the extraction ends with. Decoders produce no more than `out` holds, so the caller
  // bounds what an entry decodes to by the room it offers.
  virtual Result<std::size_t> read(std::span<std::byte> out) = 0;
};

// The libraries that decoders use, each loaded when the first entry that needs it comes.
class ZipDecoderLibraries {
 public:
  Result<const LibarchiveApi*> libarchive();
  Result<const LzmaApi*> lzma();

 private:
  std::optional<LibarchiveApi> libarchive_;
  std::optional<LzmaApi> lzma_;
};

// A reader for an entry of a supported method.
Result<std::unique_ptr<ZipEntryReader>> open_zip_entry(int file, const ZipEntryData& entry,
                                                       ZipDecoderLibraries& libraries);

}  // namespace kalmira
