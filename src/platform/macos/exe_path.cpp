#include <mach-o/dyld.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/exe_path.hpp"
#include "platform/os_error.hpp"

namespace kalmira {

// The dynamic loader keeps the path the process was started with; it is used as given.
Result<std::string> own_executable_path() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return fail_errno(ENAMETOOLONG);
  path.resize(path.find('\0'));
  return path;
}

}  // namespace kalmira
