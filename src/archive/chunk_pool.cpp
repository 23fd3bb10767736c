/*
 * Hands out pool buffers lazily. `acquire` creates a new buffer only while none is free and fewer
 * than `chunk_count_` exist; otherwise it waits until one comes back or the pool is cancelled.
 * Each Chunk's deleter calls `give_back` rather than freeing, which returns the buffer to `free_`
 * and wakes one waiter.
 */
#include "archive/chunk_pool.hpp"

namespace kalmira {

ChunkPool::ChunkPool(std::size_t chunk_size, std::size_t chunk_count)
    : chunk_size_(chunk_size), chunk_count_(chunk_count) {
  buffers_.reserve(chunk_count);
}

std::optional<ChunkPool::Chunk> ChunkPool::acquire() {
  std::unique_lock lock(mutex_);
  // Buffers are made as they are first needed: a small package never pays for the whole pool.
  if (free_.empty() && buffers_.size() < chunk_count_) {
    buffers_.push_back(std::make_unique_for_overwrite<std::byte[]>(chunk_size_));
    free_.push_back(buffers_.back().get());
  }
  returned_.wait(lock, [this] { return cancelled_ || !free_.empty(); });
  if (cancelled_) return std::nullopt;
  std::byte* buffer = free_.back();
  free_.pop_back();
  lock.unlock();
  // The deleter captures `this`, so the pool must outlive every Chunk. After cancel, buffers are
  // still returned but never handed out again.
  return Chunk(std::shared_ptr<std::byte>(buffer, [this](std::byte* returned) { give_back(returned); }), chunk_size_);
}

void ChunkPool::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  returned_.notify_all();
}

void ChunkPool::give_back(std::byte* buffer) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(buffer);
  }
  returned_.notify_one();
}

}  // namespace kalmira
