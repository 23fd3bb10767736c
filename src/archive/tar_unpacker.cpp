#include "archive/tar_unpacker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "archive/entry_names.hpp"
#include "archive/extract.hpp"
#include "archive/lossy_text.hpp"
#include "platform/durability.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/retry.hpp"

namespace kalmira {

namespace {

constexpr std::uint64_t kWriteBackStep = 8u << 20;

// A recorded time of 0 would read as "no time"; it is set as one second after the epoch.
timespec recorded_time(std::uint64_t seconds) {
  timespec time{};
  time.tv_sec = static_cast<time_t>(seconds == 0 ? 1 : seconds);
  time.tv_nsec = 0;
  return time;
}

std::string octal(std::uint64_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(static_cast<std::uint32_t>(mode)));
  return text;
}

bool has_zero_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string when_creating_dir(int error, const std::string& destination) {
  return os_error_text(error) + " when creating dir " + lossy_utf8(destination);
}

std::string when_linking(int error, bool symbolic, const std::string& target, const std::string& destination) {
  return os_error_text(error) + (symbolic ? " when symlinking " : " when hard linking ") + lossy_utf8(target) + " to " +
         lossy_utf8(destination);
}

std::string mtime_failure(const std::string& destination) {
  return "failed to set mtime for `" + lossy_utf8(destination) + "`";
}

std::string mode_failure(std::uint64_t mode, const std::string& destination) {
  return "failed to set permissions to " + octal(mode) + " for `" + lossy_utf8(destination) + "`";
}

// The link member's target, or the failure for a member that has none or an empty one.
Result<std::string> link_target(const TarMember& member) {
  if (!member.link) return fail("hard link listed for " + header_block_text(member.header) + " but no link name found");
  if (member.link->empty()) return fail("symlink destination for " + header_block_text(member.header) + " is empty");
  return *member.link;
}

bool is_real_folder_at(int at, const char* name) {
  struct stat info {};
  return ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// The mask is read once: it is the process's, and nothing here changes it.
TarUnpacker::TarUnpacker(std::string runtime_folder) : root_(std::move(runtime_folder)), mask_(file_creation_mask()) {}

Status TarUnpacker::begin(const TarMember& member) {
  writing_ = false;
  data_left_ = member.data_size;
  file_.reset();

  auto place = tar_member_place(member.name);
  if (!place) return {};  // no name, or a ".." in what remains
  destination_ = place_text(root_.path(), *place);

  if (place->empty()) return unpack_onto_root(member);

  std::span<const std::string> components(*place);
  auto parent = root_.find(components.first(components.size() - 1), false);
  if (parent.reach == ConfinedRoot::Reach::outside) return {};
  const std::string& name = place->back();
  // The marker is ours alone: whatever the archive holds at its name, reached however, is skipped.
  if (parent.reach == ConfinedRoot::Reach::inside && name == kExtractedMarkName && root_.is_root(parent.fd)) return {};
  if (member.kind == TarMember::Kind::hard_link && parent.reach == ConfinedRoot::Reach::inside && !parent.owned) {
    // The lookup of the link target reuses the cached folders; keep this one open on its own.
    const int copy = ::fcntl(parent.fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(when_linking(errno, false, member.link.value_or(""), destination_));
    parent.owned.reset(copy);
    parent.fd = copy;
  }

  switch (member.kind) {
    case TarMember::Kind::folder:
      return unpack_folder(member, parent, name);
    case TarMember::Kind::symlink:
      return unpack_symlink(member, parent, name);
    case TarMember::Kind::hard_link:
      return unpack_hard_link(member, parent, name);
    case TarMember::Kind::file:
      return open_file(member, parent, name);
    case TarMember::Kind::nothing:
      return {};
  }
  return {};
}

// A member whose place is the runtime folder itself: only a folder can stand there.
Status TarUnpacker::unpack_onto_root(const TarMember& member) {
  struct stat info {};
  const bool exists = ::lstat(root_.path().c_str(), &info) == 0;
  switch (member.kind) {
    case TarMember::Kind::folder: {
      if (::mkdir(root_.path().c_str(), 0777) != 0) {
        const int error = errno;
        if (error != EEXIST || ::lstat(root_.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
          return fail(when_creating_dir(error, destination_));
        }
      }
      if (member.mode && ::chmod(root_.path().c_str(), permissions(*member.mode)) != 0) {
        return fail(mode_failure(*member.mode, destination_));
      }
      return {};
    }
    case TarMember::Kind::symlink:
    case TarMember::Kind::hard_link: {
      auto target = link_target(member);
      if (!target) return fail(target.error());
      return fail(
          when_linking(exists ? EEXIST : ENOENT, member.kind == TarMember::Kind::symlink, *target, destination_));
    }
    case TarMember::Kind::nothing:
      return {};
    case TarMember::Kind::file:
      header_name_ = member.header_name;
      return fail(unpack_failure());
  }
  return {};
}

Status TarUnpacker::unpack_folder(const TarMember& member, const ConfinedRoot::Folder& parent,
                                  const std::string& name) {
  if (parent.reach != ConfinedRoot::Reach::inside) return fail(when_creating_dir(parent.error, destination_));
  if (has_zero_byte(member.name)) return fail(when_creating_dir(EINVAL, destination_));
  if (::mkdirat(parent.fd, name.c_str(), 0777) != 0) {
    const int error = errno;
    // Only a real folder is accepted; a link, even to a folder, is not followed.
    if (error != EEXIST || !is_real_folder_at(parent.fd, name.c_str()))
      return fail(when_creating_dir(error, destination_));
  }
  if (member.mode && ::fchmodat(parent.fd, name.c_str(), permissions(*member.mode), 0) != 0) {
    return fail(mode_failure(*member.mode, destination_));
  }
  return {};
}

Status TarUnpacker::unpack_symlink(const TarMember& member, const ConfinedRoot::Folder& parent,
                                   const std::string& name) {
  auto linked = link_target(member);
  if (!linked) return fail(linked.error());
  const std::string& target = *linked;
  if (parent.reach != ConfinedRoot::Reach::inside) return fail(when_linking(parent.error, true, target, destination_));
  if (has_zero_byte(member.name) || has_zero_byte(target))
    return fail(when_linking(EINVAL, true, target, destination_));
  if (::symlinkat(target.c_str(), parent.fd, name.c_str()) != 0) {
    int error = errno;
    if (error != EEXIST) return fail(when_linking(error, true, target, destination_));
    // Replace what stands there (a file or a link; never a folder) and try once more.
    if (::unlinkat(parent.fd, name.c_str(), 0) != 0 || ::symlinkat(target.c_str(), parent.fd, name.c_str()) != 0) {
      return fail(when_linking(errno, true, target, destination_));
    }
  }
  if (member.mtime) {
    const timespec times[2] = {recorded_time(*member.mtime), recorded_time(*member.mtime)};
    if (::utimensat(parent.fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return fail(mtime_failure(destination_));
  }
  return {};
}

Status TarUnpacker::unpack_hard_link(const TarMember& member, const ConfinedRoot::Folder& parent,
                                     const std::string& name) {
  auto linked = link_target(member);
  if (!linked) return fail(linked.error());
  const std::string& target = *linked;
  if (parent.reach != ConfinedRoot::Reach::inside) return fail(when_linking(parent.error, false, target, destination_));
  // The target is placed like a member name and must stay inside the runtime folder: a hard
  // link never reaches a file elsewhere.
  auto target_place = tar_member_place(target);
  if (!target_place || target_place->empty()) return fail(when_linking(EACCES, false, target, destination_));
  std::span<const std::string> target_components(*target_place);
  auto target_parent = root_.find(target_components.first(target_components.size() - 1), false);
  if (target_parent.reach == ConfinedRoot::Reach::outside)
    return fail(when_linking(EACCES, false, target, destination_));
  if (target_parent.reach != ConfinedRoot::Reach::inside) {
    return fail(when_linking(target_parent.error, false, target, destination_));
  }
  if (has_zero_byte(member.name) || has_zero_byte(target))
    return fail(when_linking(EINVAL, false, target, destination_));
  const char* target_name = target_place->back().c_str();
  if (::linkat(target_parent.fd, target_name, parent.fd, name.c_str(), 0) == 0) return {};
  const int error = errno;
  if (error != EEXIST) return fail(when_linking(error, false, target, destination_));
  // An earlier pass left something at this name. A file or link is replaced, as files are; a
  // folder is not. When the name already is the target, nothing is to be done.
  struct stat existing {
  }, wanted{};
  if (::fstatat(parent.fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(existing.st_mode)) {
    return fail(when_linking(error, false, target, destination_));
  }
  if (::fstatat(target_parent.fd, target_name, &wanted, AT_SYMLINK_NOFOLLOW) == 0 && wanted.st_dev == existing.st_dev &&
      wanted.st_ino == existing.st_ino) {
    return {};
  }
  if (::unlinkat(parent.fd, name.c_str(), 0) != 0 ||
      ::linkat(target_parent.fd, target_name, parent.fd, name.c_str(), 0) != 0) {
    return fail(when_linking(errno, false, target, destination_));
  }
  return {};
}

Status TarUnpacker::open_file(const TarMember& member, const ConfinedRoot::Folder& parent, const std::string& name) {
  header_name_ = member.header_name;
  mode_ = member.mode;
  mtime_ = member.mtime;
  sparse_ = member.sparse;
  runs_ = member.runs;
  run_ = 0;
  run_done_ = 0;
  real_size_ = member.real_size;
  writing_ = true;
  if (parent.reach != ConfinedRoot::Reach::inside || has_zero_byte(member.name)) return fail(unpack_failure());
  // Without a usable map the data has no place: writing it as it stands would give a wrong file.
  if (member.unusable_map) return fail(unpack_failure());

  // Always a new file: whatever stands there is removed first, so that nothing is written
  // through an existing link or into a file that other names share.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent.fd, name.c_str(), kFlags, 0666);
  if (fd < 0 && errno == EEXIST) {
    if (::unlinkat(parent.fd, name.c_str(), 0) != 0 && errno != ENOENT) return fail(unpack_failure());
    fd = ::openat(parent.fd, name.c_str(), kFlags, 0666);
  }
  if (fd < 0) return fail(unpack_failure());
  file_.reset(fd);
  if (data_left_ == 0) return finish_file();
  return {};
}

Status TarUnpacker::data(std::span<const std::byte> bytes) {
  const std::uint64_t left_before = data_left_;
  data_left_ -= std::min<std::uint64_t>(data_left_, bytes.size());
  if (!writing_) return {};
  if (!sparse_) {
    if (!write_all(file_.get(), bytes)) return fail(unpack_failure());
  } else {
    while (!bytes.empty()) {
      // The map's lengths add up to the data size, so a run is always there.
      const SparseRun& run = runs_[run_];
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), run.length - run_done_));
      const ssize_t written = retry_on_interrupt(
          [&] { return ::pwrite(file_.get(), bytes.data(), count, static_cast<off_t>(run.offset + run_done_)); });
      if (written <= 0) return fail(unpack_failure());
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      run_done_ += static_cast<std::uint64_t>(written);
      if (run_done_ == run.length) {
        ++run_;
        run_done_ = 0;
      }
    }
  }
  if (data_left_ == 0) return finish_file();
  // A large file starts its write-back every few MiB, not only at its end, so that the disk keeps
  // pace with the unpacking and the flush before the marker finds little left.
  if (left_before / kWriteBackStep != data_left_ / kWriteBackStep && !start_write_back(file_.get())) {
    return fail(unpack_failure());
  }
  return {};
}

Status TarUnpacker::finish_file() {
  writing_ = false;
  if (!start_write_back(file_.get())) return fail(unpack_failure());
  if (sparse_ && ::ftruncate(file_.get(), static_cast<off_t>(real_size_)) != 0) return fail(unpack_failure());
  if (mtime_) {
    const timespec times[2] = {recorded_time(*mtime_), recorded_time(*mtime_)};
    if (::futimens(file_.get(), times) != 0) return fail(mtime_failure(destination_));
  }
  if (mode_ && ::fchmod(file_.get(), permissions(*mode_)) != 0) {
    return fail(mode_failure(*mode_, destination_));
  }
  file_.reset();
  return {};
}

std::string TarUnpacker::unpack_failure() const {
  return "failed to unpack `" + lossy_utf8(header_name_) + "` into `" + lossy_utf8(destination_) + "`";
}

std::string TarUnpacker::stream_failure(std::string_view text) const {
  if (writing_) return unpack_failure();
  return std::string(text);
}

}  // namespace kalmira
