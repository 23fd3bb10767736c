#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durability.hpp"
#include "platform/os_error.hpp"

namespace kalmira {

// Queues the dirty pages for writing and returns; one syncfs at the end then waits only for what
// is still in flight. File systems without the call (EINVAL, ENOSYS) are left to that syncfs.
Status start_write_back(int fd) {
  if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0) return {};
  if (errno == EINVAL || errno == ENOSYS || errno == ESPIPE) return {};
  return fail_errno();
}

// syncfs writes every dirty page and inode of the file system, commits its journal and flushes
// the device's cache; it reports a write-back failure met since the descriptor was opened.
Status flush_file_system(int fd) {
  if (::syncfs(fd) != 0) return fail_errno();
  return {};
}

Status flush_one(int fd) {
  if (::fsync(fd) != 0) return fail_errno();
  return {};
}

}  // namespace kalmira
