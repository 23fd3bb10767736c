// The completion marker. Start-up trusts a runtime folder on the marker's existence alone and
// follows links to find it, so the marker must never be a link, never share its inode with another
// name, and never be created through anything that stands at its name: whatever is there is
// removed first (links and folders without being followed), then a new empty file is made; and
// only after everything unpacked is on stable storage.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/confined_root.hpp"
#include "archive/extract.hpp"
#include "platform/durability.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace kalmira {

namespace {

// Readable, not a path-only descriptor: the folder is flushed through it.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Removes `name` in the folder `at` and, for a folder, everything below it, never following a link.
// 0 or the error number.
int remove_at(int at, const char* name, int depth = 0) {
  if (::unlinkat(at, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  if (depth > 256) return ELOOP;  // deeper than any runtime folder; refuse rather than recurse on
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  int error = 0;
  while (error == 0) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    error = remove_at(::dirfd(listing), entry->d_name, depth + 1);
  }
  ::closedir(listing);
  if (error != 0) return error;
  return ::unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

Status mark_extracted(const std::string& runtime_folder) {
  const UniqueFd folder(::open(runtime_folder.c_str(), kFolderFlags));
  if (!folder) return fail_errno();
  const std::string name(kExtractedMarkName);
  if (const int error = remove_at(folder.get(), name.c_str()); error != 0) return fail_errno(error);
  // Only a folder whose every file and entry is on stable storage may carry the marker: a power cut
  // must never leave the marker beside files that are short or empty on disk.
  if (auto flushed = flush_file_system(folder.get()); !flushed) return flushed;
  const UniqueFd marker(
      ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!marker) return fail_errno();
  // The marker itself, so that a run that went on to start the launcher is not lost to a power cut.
  if (auto flushed = flush_one(marker.get()); !flushed) return flushed;
  return flush_one(folder.get());
}

Status forget_extracted(const std::string& runtime_folder) {
  const UniqueFd folder(::open(runtime_folder.c_str(), kFolderFlags));
  if (!folder) return errno == ENOENT ? Status{} : fail_errno();
  if (const int error = remove_at(folder.get(), std::string(kExtractedMarkName).c_str()); error != 0) {
    return fail_errno(error);
  }
  // The removal reaches the disk before anything in the folder is rewritten, on any file system.
  return flush_one(folder.get());
}

}  // namespace kalmira
