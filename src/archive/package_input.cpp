/*
 * Reads the package file through CountingReader, which reports progress, and PackageInput, which
 * refills its buffer only when it is empty; read_exact repeats available() and consume() until its
 * output is full or the file ends.
 */
#include "archive/package_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"
#include "platform/retry.hpp"

namespace kalmira {

Result<std::size_t> CountingReader::read(std::span<std::byte> buffer) {
  // An interrupted read is retried rather than reported as a failure.
  const ssize_t count = retry_on_interrupt([&] { return ::read(file_, buffer.data(), buffer.size()); });
  if (count < 0) return fail_errno();
  processed_ += static_cast<std::uint64_t>(count);
  if (callback_) callback_(processed_, total_);
  return static_cast<std::size_t>(count);
}

Result<std::span<const std::byte>> PackageInput::available() {
  // A 0-byte read at the end sets end_ to 0, so the span returned is empty, which callers take as
  // the end of the file.
  if (begin_ == end_) {
    auto count = reader_.read(buffer_);
    if (!count) return fail(count.error());
    begin_ = 0;
    end_ = *count;
  }
  return std::span<const std::byte>(buffer_.data() + begin_, end_ - begin_);
}

Result<bool> PackageInput::read_exact(std::span<std::byte> out) {
  while (!out.empty()) {
    auto bytes = available();
    if (!bytes) return fail(bytes.error());
    // The end came first; bytes already copied stay in the front of `out`.
    if (bytes->empty()) return false;
    const std::size_t count = std::min(bytes->size(), out.size());
    std::memcpy(out.data(), bytes->data(), count);
    consume(count);
    out = out.subspan(count);
  }
  return true;
}

}  // namespace kalmira
