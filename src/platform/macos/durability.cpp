#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durability.hpp"
#include "platform/os_error.hpp"

namespace kalmira {

namespace {

// F_FULLFSYNC makes the drive write its cache too; file systems that do not support it (some
// network and FUSE ones) get a plain fsync.
Status full_sync(int fd) {
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
  if (errno != ENOTSUP && errno != EINVAL) return fail_errno();
  if (::fsync(fd) != 0) return fail_errno();
  return {};
}

}  // namespace

// There is no asynchronous hint: fsync hands the file's data to the drive (without waiting for its
// cache), and the full sync at the end makes all of it stable at once.
Status start_write_back(int fd) {
  if (::fsync(fd) != 0) return fail_errno();
  return {};
}

// A full sync of any file commits the file system's journal and empties the drive's cache, which
// carries every folder entry and every file handed over by start_write_back.
Status flush_file_system(int fd) { return full_sync(fd); }

Status flush_one(int fd) { return full_sync(fd); }

}  // namespace kalmira
