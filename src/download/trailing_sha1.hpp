// The SHA-1 of a file while it is being written, computed on a thread of its own so that the writer
// never waits for the hash. The thread reads back what the writer has already written, from the
// page cache, so the transfer still holds no more than its one piece; it wakes a batch at a time
// rather than for every write, which keeps the hand-over to an atomic store on the writer's side.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.hpp"
#include "download/sha1.hpp"

namespace kalmira {

class TrailingSha1 {
 public:
  // The thread's name, as process listings show it.
  static constexpr const char* kThreadName = "package-sha1";

  // Starts hashing the file open for reading at `fd` from its first byte. The descriptor must stay
  // open for the life of the object. Fails when the thread cannot start.
  static Result<std::unique_ptr<TrailingSha1>> start(Sha1 digest, int fd);

  // Abandons the hash, if it is not finished, and waits for the thread to end.
  ~TrailingSha1();
  TrailingSha1(const TrailingSha1&) = delete;
  TrailingSha1& operator=(const TrailingSha1&) = delete;

  // The first `count` bytes of the file are written. Called by the one writer, with growing counts.
  void written(std::uint64_t count);

  // After the last write: waits for the rest to be hashed and gives the digest of the `count` bytes
  // last announced, as 40 lower-case hex digits, or the failure of reading them back. Once only.
  Result<std::string> finish_hex();

 private:
  TrailingSha1(Sha1 digest, int fd) : digest_(std::move(digest)), fd_(fd) {}
  void run();
  // Waits until a batch is ready or the writer has ended; false when the hash was abandoned.
  bool await_batch(std::uint64_t hashed);

  static constexpr std::uint64_t kNever = UINT64_MAX;

  Sha1 digest_;  // the thread's alone until it has been joined
  const int fd_;
  std::string failure_;  // likewise
  std::atomic<std::uint64_t> written_{0};
  // The count at which the waiting thread wants waking; kNever while it is not waiting.
  std::atomic<std::uint64_t> wake_at_{kNever};
  std::atomic<bool> ended_{false};
  std::atomic<bool> abandoned_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace kalmira
