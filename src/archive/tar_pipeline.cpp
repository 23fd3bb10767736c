#include "archive/tar_pipeline.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <variant>

#include "archive/bounded_queue.hpp"
#include "archive/chunk_pool.hpp"
#include "archive/tar_reader.hpp"
#include "archive/tar_unpacker.hpp"

namespace kalmira {

namespace {

// Decompressed data in flight: 16 buffers of 256 KiB. Large enough to keep both threads busy,
// small enough to keep memory flat.
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr std::size_t kChunkCount = 16;
// Names and sparse maps waiting for the writer.
constexpr std::size_t kQueuedCostLimit = 2 * 1024 * 1024;
constexpr std::size_t kMemberCost = 1024;
constexpr std::size_t kPieceCost = 64;

constexpr const char* kCancelled = "extraction stopped";

// The gzip stream cut into pooled buffers for the tar reader.
class ChunkedGzipInput final : public TarInput {
 public:
  ChunkedGzipInput(GzipStream& gzip, ChunkPool& pool) : gzip_(gzip), pool_(pool) {}

  Result<DataPiece> next(std::size_t limit) override {
    if (used_ == filled_) {
      current_ = {};
      auto chunk = pool_.acquire();
      if (!chunk) return fail(kCancelled);
      auto count = gzip_.read(chunk->bytes());
      if (!count) return fail(count.error());
      if (*count == 0) return DataPiece{};
      current_ = std::move(*chunk);
      used_ = 0;
      filled_ = *count;
    }
    const std::size_t count = std::min(limit, filled_ - used_);
    DataPiece piece{current_, current_.bytes().subspan(used_, count)};
    used_ += count;
    return piece;
  }

 private:
  GzipStream& gzip_;
  ChunkPool& pool_;
  ChunkPool::Chunk current_;
  std::size_t used_ = 0;
  std::size_t filled_ = 0;
};

struct StreamFailure {
  std::string text;
};
struct ArchiveEnd {};
using WriterItem = std::variant<TarMember, DataPiece, StreamFailure, ArchiveEnd>;

std::size_t member_cost(const TarMember& member) {
  return kMemberCost + member.name.size() + (member.link ? member.link->size() : 0) +
         member.runs.size() * sizeof(SparseRun);
}

// The writer thread's loop: members in order until the end, a failure, or cancellation.
Status write_members(BoundedQueue<WriterItem>& queue, TarUnpacker& unpacker) {
  for (;;) {
    auto item = queue.pop();
    if (!item) return fail(kCancelled);
    Status status;
    if (auto* member = std::get_if<TarMember>(&*item)) {
      status = unpacker.begin(*member);
    } else if (auto* piece = std::get_if<DataPiece>(&*item)) {
      status = unpacker.data(piece->bytes);
    } else if (auto* failure = std::get_if<StreamFailure>(&*item)) {
      return fail(unpacker.stream_failure(failure->text));
    } else {
      return {};
    }
    if (!status) return status;
  }
}

// The reading side: members and their data into the queue, then the end or the failure.
void read_members(TarReader& reader, BoundedQueue<WriterItem>& queue) {
  for (;;) {
    auto member = reader.next_member();
    if (!member) {
      queue.push(StreamFailure{member.error()}, 0);
      return;
    }
    if (!*member) {
      queue.push(ArchiveEnd{}, 0);
      return;
    }
    const bool has_data = (*member)->data_size > 0;
    const std::size_t cost = member_cost(**member);
    if (!queue.push(std::move(**member), cost)) return;
    while (has_data) {
      auto piece = reader.next_data();
      if (!piece) {
        queue.push(StreamFailure{piece.error()}, 0);
        return;
      }
      if (piece->bytes.empty()) break;
      if (!queue.push(std::move(*piece), kPieceCost)) return;
    }
  }
}

}  // namespace

Status unpack_tar_stream(GzipStream& gzip, const std::string& runtime_folder) {
  ChunkPool pool(kChunkSize, kChunkCount);
  BoundedQueue<WriterItem> queue(kQueuedCostLimit);
  TarUnpacker unpacker(runtime_folder);
  Status written = fail(kCancelled);
  std::thread writer;
  try {
    writer = std::thread([&] {
      written = write_members(queue, unpacker);
      if (!written) {
        // Stop the reading side wherever it waits, and let go of the buffers held in the queue.
        queue.cancel();
        pool.cancel();
      }
    });
  } catch (const std::system_error& error) {
    return fail(std::string("cannot start the writer thread: ") + error.what());
  }
  {
    ChunkedGzipInput input(gzip, pool);
    TarReader reader(input);
    read_members(reader, queue);
  }
  writer.join();
  return written;
}

}  // namespace kalmira
