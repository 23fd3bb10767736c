/*
 * Refills the get area with one read of up to 16 KiB at a time; a read error is stored as failure
 * text and then ends the stream as end of file would.
 */
#include "platform/file_stream_buffer.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/retry.hpp"

namespace kalmira {

FileStreamBuffer::int_type FileStreamBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // After a failure, later calls give end of file without reading again.
  if (!failure_.empty()) return traits_type::eof();
  const ssize_t count = retry_on_interrupt([&] { return ::read(file_.get(), piece_.data(), piece_.size()); });
  if (count < 0) {
    failure_ = os_error_text(errno);
    return traits_type::eof();
  }
  if (count == 0) return traits_type::eof();
  setg(piece_.data(), piece_.data(), piece_.data() + count);
  return traits_type::to_int_type(*gptr());
}

}  // namespace kalmira
