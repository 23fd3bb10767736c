#include "download/trailing_sha1.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/retry.hpp"
#include "platform/thread_name.hpp"

namespace kalmira {

namespace {

// How much the thread reads back at a time: a body piece's worth, so that it too holds no more than
// one piece. 64 KiB reads would save about a tenth of this thread's CPU time; the transfer does not
// wait for it either way.
constexpr std::size_t kBlockSize = 8 * 1024;
// How much must be waiting before the thread is woken: few wake-ups, and a short tail at the end.
constexpr std::uint64_t kBatchSize = 1024 * 1024;

}  // namespace

Result<std::unique_ptr<TrailingSha1>> TrailingSha1::start(Sha1 digest, int fd) {
  std::unique_ptr<TrailingSha1> trailing(new TrailingSha1(std::move(digest), fd));
  try {
    trailing->thread_ = std::thread([self = trailing.get()] { self->run(); });
  } catch (const std::system_error& error) {
    return fail(std::string("cannot start the SHA-1 thread: ") + error.what());
  }
  // Named from here, so that it carries its name before the first byte is written.
  name_thread(trailing->thread_.native_handle(), kThreadName);
  return trailing;
}

TrailingSha1::~TrailingSha1() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    abandoned_.store(true);
  }
  wake_.notify_one();
  thread_.join();
}

void TrailingSha1::written(std::uint64_t count) {
  written_.store(count);
  // Sequentially consistent with the waiting side's store of wake_at_ and load of written_: either
  // that side sees this count, or this side sees that it waits.
  std::uint64_t due = wake_at_.load();
  if (count >= due && wake_at_.compare_exchange_strong(due, kNever)) {
    const std::lock_guard lock(mutex_);
    wake_.notify_one();
  }
}

Result<std::string> TrailingSha1::finish_hex() {
  {
    const std::lock_guard lock(mutex_);
    ended_.store(true);
  }
  wake_.notify_one();
  thread_.join();
  if (!failure_.empty()) return fail(failure_);
  return digest_.finish_hex();
}

bool TrailingSha1::await_batch(std::uint64_t hashed) {
  std::unique_lock lock(mutex_);
  wake_at_.store(hashed + kBatchSize);
  wake_.wait(lock, [&] { return abandoned_.load() || ended_.load() || written_.load() >= hashed + kBatchSize; });
  wake_at_.store(kNever);
  return !abandoned_.load();
}

void TrailingSha1::run() {
  name_this_thread(kThreadName);  // where a thread can only name itself
  std::vector<std::byte> block(kBlockSize);
  std::uint64_t hashed = 0;
  for (;;) {
    // The end is read before the count, so that the count read after it is the last one.
    const bool ended = ended_.load();
    const std::uint64_t available = written_.load();
    if (!ended && available - hashed < kBatchSize) {
      if (!await_batch(hashed)) return;
      continue;
    }
    while (hashed < available) {
      if (abandoned_.load(std::memory_order_relaxed)) return;
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), available - hashed));
      const ssize_t count =
          retry_on_interrupt([&] { return ::pread(fd_, block.data(), wanted, static_cast<off_t>(hashed)); });
      if (count < 0) {
        failure_ = os_error_text(errno);
        return;
      }
      // Cut short behind the writer's back: the digest is of what is there, and will not match.
      if (count == 0) return;
      digest_.update(std::span(block.data(), static_cast<std::size_t>(count)));
      hashed += static_cast<std::uint64_t>(count);
    }
    if (ended) return;
  }
}

}  // namespace kalmira
