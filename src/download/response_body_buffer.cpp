/*
 * Refills the stream's get area from the response one piece at a time, reusing a single fixed
 * buffer.
 */
#include "download/response_body_buffer.hpp"

namespace kalmira {

ResponseBodyBuffer::int_type ResponseBodyBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // Once a read has failed, the stream stays at its end, and failure_ holds the reason.
  if (!failure_.empty()) return traits_type::eof();
  auto count = response_.read(std::as_writable_bytes(std::span(piece_)));
  if (!count) {
    failure_ = std::move(count.error());
    return traits_type::eof();
  }
  if (*count == 0) return traits_type::eof();
  setg(piece_.data(), piece_.data(), piece_.data() + *count);
  return traits_type::to_int_type(piece_[0]);
}

}  // namespace kalmira
