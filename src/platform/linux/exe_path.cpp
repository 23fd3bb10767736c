#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/exe_path.hpp"
#include "platform/os_error.hpp"

namespace kalmira {

// /proc/self/exe is itself the kernel's report of the executable: reading the link once gives the
// path the process was started from, without resolving any further link.
Result<std::string> own_executable_path() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return fail_errno();
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace kalmira
