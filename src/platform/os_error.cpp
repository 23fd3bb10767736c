#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace kalmira {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
#else
  const char* text = strerror_r(error_number, buffer, sizeof buffer) == 0 ? buffer : "Unknown error";
#endif
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::unexpected<std::string> fail_errno(int error_number) { return fail(os_error_text(error_number)); }

std::unexpected<std::string> fail_errno() { return fail_errno(errno); }

}  // namespace kalmira
