// Feeds arbitrary bytes to the catalogue reader through a stream, as a response body would arrive.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>

#include "download/release_catalogue.hpp"

namespace {

// Hands the input out in small pieces, like a body arriving over the network.
class PiecewiseBuffer final : public std::streambuf {
 public:
  PiecewiseBuffer(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<char*>(const_cast<std::uint8_t*>(data))), size_(size) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (offset_ >= size_) return traits_type::eof();
    const std::size_t count = std::min<std::size_t>(size_ - offset_, 7);
    setg(data_ + offset_, data_ + offset_, data_ + offset_ + count);
    offset_ += count;
    return traits_type::to_int_type(*gptr());
  }

 private:
  char* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PiecewiseBuffer buffer(data, size);
  std::istream stream(&buffer);
  const auto release = kalmira::read_catalogue(stream);
  if (release && release->sha1 && !kalmira::is_sha1_hex(*release->sha1)) __builtin_trap();
  return 0;
}
