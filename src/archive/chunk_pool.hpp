// A fixed set of equally sized buffers shared between the inflating thread and the writing thread.
// The inflater fills a buffer, hands slices of it to the writer, and the buffer comes back to the
// pool when the last slice is dropped. The pool size is the bound on decompressed data in flight.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kalmira {

class ChunkPool {
 public:
  // A shared handle on one buffer; the buffer returns to the pool with the last copy.
  class Chunk {
   public:
    Chunk() = default;
    std::span<std::byte> bytes() const { return {storage_.get(), size_}; }
    explicit operator bool() const { return storage_ != nullptr; }

   private:
    friend class ChunkPool;
    Chunk(std::shared_ptr<std::byte> storage, std::size_t size) : storage_(std::move(storage)), size_(size) {}
    std::shared_ptr<std::byte> storage_;
    std::size_t size_ = 0;
  };

  ChunkPool(std::size_t chunk_size, std::size_t chunk_count);
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;
  // Every Chunk must have been dropped before the pool goes.
  ~ChunkPool() = default;

  // Waits for a free buffer; nullopt once the pool is cancelled.
  std::optional<Chunk> acquire();
  // Wakes every waiter; acquire fails from now on.
  void cancel();

  std::size_t chunk_size() const { return chunk_size_; }

 private:
  void give_back(std::byte* buffer);

  std::size_t chunk_size_;
  std::size_t chunk_count_;
  std::vector<std::unique_ptr<std::byte[]>> buffers_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::byte*> free_;
  bool cancelled_ = false;
};

}  // namespace kalmira
