#include "platform/durability.hpp"

#include <fcntl.h>

#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "platform/retry.hpp"

namespace kalmira {

Status flush_folder(const std::string& path) {
  // Read-only, not a path descriptor: a flush needs a descriptor of the open folder itself.
  const UniqueFd folder(retry_on_interrupt([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder) return fail_errno();
  return flush_one(folder.get());
}

}  // namespace kalmira
