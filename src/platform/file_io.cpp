/*
 * Thin POSIX wrappers for writing, opening and reading files, making folders, and splitting or
 * joining paths. The opens, reads and writes are repeated when a signal interrupts them, and
 * failures carry the system's error text. read_file goes through open_regular_file, so it refuses
 * whatever that refuses.
 */
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/retry.hpp"

namespace kalmira {

Status write_all(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    const ssize_t written = retry_on_interrupt([&] { return ::write(fd, data.data(), data.size()); });
    if (written < 0) return fail_errno();
    // Without this check a write that accepts nothing would loop forever, since the remaining span
    // never shrinks.
    if (written == 0) return fail("failed to write whole buffer");
    // Drops the accepted bytes: of 10000 bytes, a write taking 4096 leaves 5904 for the next
    // round.
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Status write_all(int fd, std::string_view text) {
  // Views the characters as bytes without copying them.
  return write_all(fd, std::as_bytes(std::span(text.data(), text.size())));
}

namespace {

Result<UniqueFd> create_truncate_with(const std::string& path, int access) {
  // Mode 0666 is reduced by the process's umask, usually to 0644.
  const int fd = retry_on_interrupt([&] { return ::open(path.c_str(), access | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
  if (fd < 0) return fail_errno();
  return UniqueFd(fd);
}

}  // namespace

Result<UniqueFd> create_truncate(const std::string& path) { return create_truncate_with(path, O_WRONLY); }

Result<UniqueFd> create_truncate_readable(const std::string& path) { return create_truncate_with(path, O_RDWR); }

int make_folders(const std::string& path) {
  // An empty path gives ENOENT.
  if (path.empty()) return ENOENT;
  // Walk the components from the root so that every missing ancestor is made in order.
  std::size_t position = 0;
  while (position != std::string::npos) {
    // Searching from position + 1 skips a leading slash: for "/a/b" the prefixes are "/a", then
    // "/a/b" once find gives npos and the loop ends.
    position = path.find('/', position + 1);
    const std::string prefix = path.substr(0, position);
    // The root itself always exists and is never created.
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat info {};
    // stat follows links, so a link to an existing folder also counts as already made.
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    // An existing entry that is not a folder is reported as ENOTDIR rather than EEXIST.
    return error == EEXIST ? ENOTDIR : error;
  }
  return 0;
}

Status create_folders(const std::string& path) {
  if (const int error = make_folders(path); error != 0) return fail_errno(error);
  return {};
}

Result<UniqueFd> open_read_only(const std::string& path) {
  const int fd = retry_on_interrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return fail_errno();
  return UniqueFd(fd);
}

Result<UniqueFd> open_regular_file(const std::string& path) {
  // Without O_NONBLOCK a FIFO would wait for a writer; a terminal must not become ours either.
  const int fd = retry_on_interrupt([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return fail_errno();
  UniqueFd opened(fd);
  struct stat info {};
  // The check runs on the descriptor just opened, not on the path, so it judges the very file that
  // was opened.
  if (::fstat(opened.get(), &info) != 0) return fail_errno();
  if (!S_ISREG(info.st_mode)) return fail("Not a regular file");
  return opened;
}

Result<std::string> read_file(const std::string& path) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(opened.error());
  const UniqueFd& fd = *opened;
  std::string content;
  char buffer[16384];
  for (;;) {
    // Reads 16 KiB at a time until a read returns zero bytes.
    const ssize_t count = retry_on_interrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (count < 0) return fail_errno();
    if (count == 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}

std::string parent_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // Examples: "name" gives ".", "/name" gives "/", "/a/b" gives "/a".
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

mode_t file_creation_mask() {
#ifdef __linux__
  // The line reads like "Umask:\t0022"; the scan starts just past the seven characters of
  // "\nUmask:".
  if (auto status = read_file("/proc/self/status")) {
    const auto line = status->find("\nUmask:");
    if (line != std::string::npos) {
      mode_t mask = 0;
      bool digits = false;
      for (std::size_t at = line + 7; at < status->size() && (*status)[at] != '\n'; ++at) {
        const char c = (*status)[at];
        if (c >= '0' && c <= '7') {
          // Octal digits accumulate three bits each and other characters are skipped: "0022" gives
          // 022.
          mask = static_cast<mode_t>(mask << 3 | static_cast<mode_t>(c - '0'));
          digits = true;
        }
      }
      if (digits) return mask & 0777;
    }
  }
#endif
  // Fallback: umask can only be read by setting it, so the mask is briefly 0 before being put
  // back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // Adds a slash only when the folder lacks one: ("/a/", "b") and ("/a", "b") both give "/a/b"; an
  // empty folder gives "/b".
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

}  // namespace kalmira
