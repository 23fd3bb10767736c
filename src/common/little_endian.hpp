#pragma once

#include <cstddef>
#include <cstdint>

namespace kalmira {

// The unsigned integer stored least significant byte first at `bytes` (file formats: gzip, ZIP).
template <class T>
constexpr T load_little_endian(const unsigned char* bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  return value;
}

}  // namespace kalmira
