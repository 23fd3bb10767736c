// Reads a tar stream of 512-byte blocks: ustar and old headers, pax local headers (path, linkpath,
// size, GNU.sparse.*), pax global headers (skipped), GNU long names and long link names, GNU sparse
// maps (old GNU headers, and the pax forms 0.0, 0.1 and 1.0). Each header's checksum is verified;
// the archive ends at the first all-zero header block. What a member needs in memory (a pax record
// set, a long name, a sparse map, the text of a sparse map) is limited to 1 MiB each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/chunk_pool.hpp"
#include "archive/tar_header.hpp"
#include "common/result.hpp"

namespace kalmira {

// A slice of decompressed data, keeping its buffer alive.
struct DataPiece {
  ChunkPool::Chunk chunk;
  std::span<const std::byte> bytes;
};

// The decompressed stream as the tar reader consumes it.
class TarInput {
 public:
  virtual ~TarInput() = default;
  // Up to `limit` (> 0) bytes; an empty piece at the end of the stream.
  virtual Result<DataPiece> next(std::size_t limit) = 0;
};

struct SparseRun {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// One member to unpack, with everything its extension headers supplied.
struct TarMember {
  enum class Kind { folder, symlink, hard_link, file, nothing };

  TarBlock header{};
  Kind kind = Kind::file;
  std::string name;                 // long name, else pax path, else the header's name
  std::optional<std::string> link;  // long link name, else pax linkpath, else the header's link name
  std::string header_name;          // the header block's own name, for messages
  std::optional<std::uint64_t> mode;
  std::optional<std::uint64_t> mtime;
  // File data that follows in the stream (only handed on for Kind::file).
  std::uint64_t data_size = 0;
  // For sparse members: where the data runs go, and the file's full length.
  bool sparse = false;
  std::vector<SparseRun> runs;
  std::uint64_t real_size = 0;
  // A sparse map given in pax form that cannot be used: the member fails where it would be
  // written, and none of its data is handed on.
  bool unusable_map = false;
};

struct PaxSparse;

namespace tar_text {
inline constexpr const char* kLimitExceeded = "number of read bytes exceeds limit";
inline constexpr const char* kSkipEof = "unexpected EOF during skip";
}  // namespace tar_text

class TarReader {
 public:
  static constexpr std::size_t kExtensionLimit = 1 << 20;

  explicit TarReader(TarInput& input) : input_(input) {}

  // The next member to unpack, skipping what is left of the previous one; nullopt at the end of
  // the archive. Members that write nothing (pax global headers, unrecognised extension headers)
  // are passed over here.
  Result<std::optional<TarMember>> next_member();

  // The next slice of the current file member's data; empty once all of it has been given. A
  // stream that ends early fails with "unexpected EOF during skip".
  Result<DataPiece> next_data();

 private:
  Result<DataPiece> take(std::size_t limit);
  struct RawHeader {
    TarBlock block;
    std::uint64_t size = 0;
  };

  Result<std::optional<TarMember>> read_member();
  Result<std::optional<RawHeader>> read_header(const std::optional<std::uint64_t>& pax_size);
  Result<std::size_t> read_block(TarBlock& block);
  Result<std::string> read_extension(std::uint64_t size);
  Status skip(std::uint64_t count);
  Status skip_rest();
  Status read_sparse_map(const TarHeader& header, std::uint64_t size, TarMember& member);
  Status read_pax_sparse(const PaxSparse& sparse, TarMember& member);
  // The decimal lines of a sparse 1.0 map at the start of the data: nullopt when they are damaged
  // or the data ends first.
  Result<std::optional<std::vector<std::uint64_t>>> read_sparse_lines();

  TarInput& input_;
  std::uint64_t data_left_ = 0;     // data of the current member not yet read
  std::uint64_t padding_left_ = 0;  // then the padding up to the next block
  std::uint64_t position_ = 0;      // bytes of the stream consumed so far
  bool done_ = false;
};

}  // namespace kalmira
