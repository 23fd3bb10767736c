#include "outside_watch.hpp"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "archive/entry_names.hpp"
#include "archive/extract.hpp"

namespace kalmira::fuzzing {

namespace {

void write_file(const std::string& path, std::string_view data, mode_t mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  ::chmod(path.c_str(), mode);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string gzip(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(data.size() + data.size() / 2 + 1024);
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  std::vector<std::uint8_t> level_buffer(ISAL_DEF_LVL1_DEFAULT);
  stream.level = 1;
  stream.level_buf = level_buffer.data();
  stream.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
  stream.gzip_flag = IGZIP_GZIP;
  stream.next_in = const_cast<std::uint8_t*>(data.data());
  stream.avail_in = static_cast<std::uint32_t>(data.size());
  stream.end_of_stream = 1;
  stream.flush = NO_FLUSH;
  stream.next_out = out.data();
  stream.avail_out = static_cast<std::uint32_t>(out.size());
  if (isal_deflate_stateless(&stream) != COMP_OK) return {};
  return std::string(reinterpret_cast<const char*>(out.data()), stream.total_out);
}

}  // namespace

std::string package_from_input(std::span<const std::uint8_t> input, PackageKind kind) {
  if (kind == PackageKind::zip || input.empty()) return {reinterpret_cast<const char*>(input.data()), input.size()};
  const auto rest = input.subspan(1);
  if ((input[0] & 1) == 0) return gzip(rest);
  return {reinterpret_cast<const char*>(rest.data()), rest.size()};
}

OutsideWatch::OutsideWatch() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kalmira-watch-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  std::filesystem::create_directories(root_ + "/outside/folder");
  std::filesystem::create_directories(root_ + "/settings");
  write_file(root_ + "/outside/secret", "secret\n", 0640);
  write_file(root_ + "/outside/folder/inner", "inner\n", 0600);
  write_file(root_ + "/settings/neighbour", "neighbour\n", 0644);
  ::chmod((root_ + "/outside/folder").c_str(), 0750);
  runtime_ = root_ + "/settings/JRE-25";
  package_ = root_ + "/package";
  write_file(package_, "", 0644);
  linked_ = root_ + "/linked";
  write_file(linked_, "linked\n", 0644);
  before_ = snapshot();
}

OutsideWatch::~OutsideWatch() {
  clear_runtime();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::map<std::string, std::string> OutsideWatch::snapshot() const {
  std::map<std::string, std::string> result;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root_, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    if (path == package_ || path == linked_) continue;
    if (path == runtime_ || path.starts_with(runtime_ + "/")) {
      if (it->is_directory(error) && !it->is_symlink(error)) it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    std::string description = std::to_string(info.st_mode);
    if (!S_ISDIR(info.st_mode)) description += " " + std::to_string(info.st_nlink);
    if (S_ISREG(info.st_mode)) {
      description +=
          " " + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " + read_all(path);
    }
    if (S_ISLNK(info.st_mode)) description += " " + std::filesystem::read_symlink(path, error).string();
    result[path] = description;
  }
  return result;
}

namespace {

// Members may leave folders without write or search permission; give them back, real folders
// only, before their contents are listed.
void open_up(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  ::chmod(folder.c_str(), 0700);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) open_up(entry.path());
}

}  // namespace

namespace {

constexpr std::string_view kPlanted[] = {"keep", "keep-folder", "keep-folder/inner", "hard", "fifo", "link"};

std::uint32_t u16_at(std::string_view data, std::size_t at) {
  return static_cast<std::uint8_t>(data[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at + 1])) << 8;
}

std::uint32_t u32_at(std::string_view data, std::size_t at) { return u16_at(data, at) | u16_at(data, at + 2) << 16; }

// The inode at a path, without following links; 0 when nothing is there.
ino_t inode_of(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// What stands at a path, without following links: type, mode, links, content or target.
std::string describe(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  // A folder may gain entries that the archive names; only its own kind and mode count.
  if (S_ISDIR(info.st_mode)) return std::to_string(info.st_mode);
  std::string description = std::to_string(info.st_mode) + " " + std::to_string(info.st_nlink);
  if (S_ISREG(info.st_mode)) description += " " + read_all(path);
  std::error_code error;
  if (S_ISLNK(info.st_mode)) description += " " + std::filesystem::read_symlink(path, error).string();
  return description;
}

}  // namespace

void OutsideWatch::plant_in_runtime() const {
  std::filesystem::create_directories(runtime_ + "/keep-folder");
  write_file(runtime_ + "/keep", "keep\n", 0644);
  write_file(runtime_ + "/keep-folder/inner", "inner\n", 0644);
  // Without every planted item the oracle would check less than it claims.
  if (::link(linked_.c_str(), (runtime_ + "/hard").c_str()) != 0 || ::mkfifo((runtime_ + "/fifo").c_str(), 0644) != 0 ||
      ::symlink("../../outside/secret", (runtime_ + "/link").c_str()) != 0) {
    std::abort();
  }
}

// Every central-directory record the package may hold is found by its signature (a superset of the
// real ones): the places they name, each with the largest size recorded for it.
std::string OutsideWatch::check_zip(std::string_view package, const std::map<std::string, std::string>& planted) const {
  std::map<std::string, std::uint64_t> recorded;
  for (std::size_t at = 0; at + 46 <= package.size(); ++at) {
    if (package.substr(at, 4) != std::string_view("PK\x01\x02", 4)) continue;
    std::uint64_t size = u32_at(package, at + 24);
    if (size == 0xFFFFFFFF) size = UINT64_MAX;  // the real one is in a ZIP64 field
    const std::size_t name_length = std::min<std::size_t>(u16_at(package, at + 28), package.size() - at - 46);
    std::string place;
    for (const auto& component : zip_member_place(std::string(package.substr(at + 46, name_length)))) {
      place += (place.empty() ? "" : "/") + component;
    }
    auto& largest = recorded[place];
    largest = std::max(largest, size);
  }
  std::string problems;
  for (const auto& [name, description] : planted) {
    if (!recorded.contains(name) && describe(runtime_ + "/" + name) != description) {
      problems += "changed though the archive does not name it: " + name + "\n";
    }
  }
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(runtime_, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    const std::string name = it->path().string().substr(runtime_.size() + 1);
    if (name == kExtractedMarkName || (planted.contains(name) && !recorded.contains(name))) continue;
    // A planted file that the archive names but the extraction never reached (it failed first) is
    // still the planted one; entries are always written to new files, so one written in place is
    // a fault of its own.
    if (const auto planted_file = planted.find(name); planted_file != planted.end()) {
      const std::string now = describe(it->path().string());
      if (inode_of(it->path().string()) == planted_inodes_.at(name)) {
        if (now != planted_file->second) problems += "written in place: " + name + "\n";
        continue;
      }
    }
    const auto found = recorded.find(name);
    const std::uint64_t size = it->file_size(error);
    if (found == recorded.end()) {
      problems += "a file that no entry names: " + name + "\n";
    } else if (size > found->second) {
      problems += "more than the recorded size: " + name + "\n";
    }
  }
  if (read_all(linked_) != "linked\n") problems += "written through a hard link: " + linked_ + "\n";
  return problems;
}

void OutsideWatch::clear_runtime() const {
  open_up(runtime_);
  std::error_code error;
  std::filesystem::remove_all(runtime_, error);
}

std::string OutsideWatch::extract(std::span<const std::uint8_t> package, PackageKind kind) {
  write_file(package_, {reinterpret_cast<const char*>(package.data()), package.size()}, 0644);
  std::map<std::string, std::string> planted;
  if (kind == PackageKind::zip) {
    plant_in_runtime();
    for (const auto name : kPlanted) {
      const std::string path = runtime_ + "/" + std::string(name);
      planted[std::string(name)] = describe(path);
      planted_inodes_[std::string(name)] = inode_of(path);
      // Held open, a planted item keeps its inode number even once removed, so that a new file at
      // its name can never be taken for it.
      held_.push_back(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
  }
  const ExtractProgress progress = [](std::uint64_t processed, std::uint64_t total) {
    if (processed > total) std::abort();  // the package does not change while it is read
  };
  const auto extracted = extract_package(package_, runtime_, kind == PackageKind::tar_gz ? "tar.gz" : "zip", progress);
  std::string changes;
  // Only mark_extracted ever puts something at the marker's name, and what it puts there is a
  // plain empty file with no other name: never a link that start-up would follow.
  const std::string marker = runtime_ + "/" + std::string(kExtractedMarkName);
  struct stat info {};
  if (!extracted) {
    if (::lstat(marker.c_str(), &info) == 0) changes += "the failed extraction left something at the marker's name\n";
  } else if (!mark_extracted(runtime_)) {
    // No runtime folder (an archive without its top folder), or one the archive made unwritable.
  } else if (::lstat(marker.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_size != 0) {
    changes += "the marker is not a plain empty file of its own\n";
  }
  if (kind == PackageKind::zip) {
    changes += check_zip({reinterpret_cast<const char*>(package.data()), package.size()}, planted);
    for (const int fd : held_) ::close(fd);
    held_.clear();
  }
  const auto after = snapshot();
  for (const auto& [path, description] : after) {
    auto it = before_.find(path);
    if (it == before_.end()) {
      changes += "new: " + path + "\n";
    } else if (it->second != description) {
      changes += "changed: " + path + "\n";
    }
  }
  for (const auto& [path, description] : before_) {
    if (!after.contains(path)) changes += "gone: " + path + "\n";
  }
  clear_runtime();
  return changes;
}

}  // namespace kalmira::fuzzing
