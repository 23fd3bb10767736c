/*
 * Backs the extraction tests with file-system probes. Fixtures come from running the Python
 * fixture script. snapshot maps every path under a folder to a one-line description, so snapshots
 * taken before and after an extraction can be compared. The single-path helpers use lstat, so a
 * link is reported as itself, and each returns a sentinel when the path is missing.
 */
#include "archive_test_support.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "support/test_support.hpp"

namespace kalmira::testing {

void make_fixture(const std::string& name, const std::string& output, const std::string& outside) {
  const auto run =
      run_program({KALMIRA_PYTHON, KALMIRA_FIXTURE_SCRIPT, name, output, "--outside", outside}, current_environment());
  // A nonzero exit throws with the script's standard error, so a broken fixture stops the test
  // with its cause.
  if (run.exit_status != 0) throw std::runtime_error("fixture " + name + " failed: " + run.err);
}

Snapshot snapshot(const std::string& folder, const std::string& excluded) {
  Snapshot result;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    // The match covers whole path components: with excluded "a/b", "a/b/c" is left out but "a/bc"
    // is kept.
    if (!excluded.empty() && (path == excluded || path.starts_with(excluded + "/"))) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    // A folder's time changes with its listing, which the paths themselves already show.
    std::string description = std::to_string(info.st_mode) + " ";
    // The link count changes when a hard link to the file is made or removed anywhere, which
    // content and mode alone would not show.
    if (!S_ISDIR(info.st_mode)) description += std::to_string(info.st_nlink) + " ";
    if (!S_ISDIR(info.st_mode)) {
      description += std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " ";
    }
    if (S_ISREG(info.st_mode)) description += read_text(path);
    if (S_ISLNK(info.st_mode)) description += link_target(path);
    result[path] = description;
  }
  return result;
}

std::uint32_t mode_of(const std::string& path) {
  struct stat info {};
  // All bits set can never come out of the 07777 mask below, so a missing path never equals an
  // expected mode.
  if (::lstat(path.c_str(), &info) != 0) return 0xFFFFFFFF;
  return info.st_mode & 07777;
}

std::int64_t mtime_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  return info.st_mtim.tv_sec;
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_symlink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string link_target(const std::string& path) {
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

std::uint64_t file_size(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t allocated_bytes(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

}  // namespace kalmira::testing
