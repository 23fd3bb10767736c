/*
 * Sets up a small ext4 image, loop-mounted in a mount namespace private to this process, and cuts
 * its power on demand. The constructor checks the tools and root, detaches from the host's mounts,
 * creates and formats the image, then mounts it. The first failure is kept in refused_, and the
 * disk then stays unmounted. await_journal_commit watches the kernel's commit counter for the
 * device, cut_power shuts the file system down, and remount unmounts and mounts again so the
 * journal is replayed. mounted_ tells the destructor whether anything is left to unmount.
 */
#include "support/power_cut_disk.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kalmira::testing {

namespace {

std::string tool_failure(const std::string& what, const ProgramRun& run) {
  return what + " failed with status " + std::to_string(run.exit_status) + ": " + run.err;
}

}  // namespace

PowerCutDisk::PowerCutDisk(const std::string& size) {
  // Every tool is checked before anything on the machine is touched, and the first missing one
  // ends the constructor with mounted_ still false.
  for (const char* tool : {"/usr/sbin/mkfs.ext4", "/usr/bin/mount", "/usr/sbin/xfs_io"}) {
    if (::access(tool, X_OK) != 0) {
      refused_ = std::string(tool) + " is missing (scripts/setup.sh installs it)";
      return;
    }
  }
  if (::geteuid() != 0) {
    refused_ = "mounting a loop device needs root";
    return;
  }
  // unshare gives the process its own copy of the mount table, and marking / recursively private
  // keeps the loop mount made here from propagating back to the host's namespace.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    refused_ = std::string("no mount namespace of our own: ") + std::strerror(errno);
    return;
  }
  make_folders(mount_point_);
  // truncate makes a sparse file of the given size, for example "256M", so the image costs little
  // real space until written.
  const ProgramRun made =
      run_program({"/usr/bin/truncate", "-s", size, image_}, current_environment(), std::chrono::seconds(30));
  if (made.exit_status != 0) {
    refused_ = tool_failure("truncate", made);
    return;
  }
  // -F is needed because the target is a regular file rather than a block device.
  const ProgramRun formatted =
      run_program({"/usr/sbin/mkfs.ext4", "-q", "-F", image_}, current_environment(), std::chrono::seconds(60));
  if (formatted.exit_status != 0) {
    refused_ = tool_failure("mkfs.ext4", formatted);
    return;
  }
  // mount() returns an empty string on success, so refused_ ends up empty exactly when the disk is
  // usable.
  refused_ = mount();
}

PowerCutDisk::~PowerCutDisk() {
  // A failure to unmount here is dropped, since a destructor has no way to report it.
  if (mounted_) unmount();
}

std::string PowerCutDisk::mount() {
  // commit=1: metadata reaches the journal within a second, as on a busy machine; delayed file data
  // does not, unless someone asks for it.
  const ProgramRun run = run_program({"/usr/bin/mount", "-t", "ext4", "-o", "loop,commit=1", image_, mount_point_},
                                     current_environment(), std::chrono::seconds(60));
  if (run.exit_status != 0) return tool_failure("mount -o loop", run);
  mounted_ = true;
  return "";
}

std::string PowerCutDisk::unmount() {
  // A program started from the disk (the stand-in java) may still hold it for a moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Only EBUSY is retried, every 20 ms up to 30 s; on any other error mounted_ stays true, so the
  // destructor tries once more.
  while (::umount2(mount_point_.c_str(), 0) != 0) {
    if (errno != EBUSY || std::chrono::steady_clock::now() > deadline) {
      return std::string("umount failed: ") + std::strerror(errno);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  mounted_ = false;
  return "";
}

long PowerCutDisk::journal_commits() const {
  struct stat info {};
  if (::stat(mount_point_.c_str(), &info) != 0) return -1;
  // The mount point's st_dev names the block device, for example loop3, through the
  // /sys/dev/block/MAJ:MIN symlink, whose last component is the device name.
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  std::error_code error;
  const auto name = std::filesystem::read_symlink(device, error).filename().string();
  if (error) return -1;
  // For loop3 this opens /proc/fs/jbd2/loop3-8/info, whose first number is the count of completed
  // commits.
  std::ifstream stats("/proc/fs/jbd2/" + name + "-8/info");
  long count = -1;
  stats >> count;
  return count;
}

std::string PowerCutDisk::await_journal_commit() const {
  const long before = journal_commits();
  if (before < 0) return "no journal statistics for the loop device";
  // Commits complete in order: the first one after this change holds every earlier change too.
  write_text(mount_point_ + "/.tick", std::to_string(before));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 20 ms; strictly greater is needed, since equality only means the old count.
  while (journal_commits() <= before) {
    if (std::chrono::steady_clock::now() > deadline) return "no journal commit within 30 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

std::string PowerCutDisk::cut_power() {
  // Without -f: the journal is not flushed, so whatever it has not committed is lost.
  const ProgramRun run = run_program({"/usr/sbin/xfs_io", "-x", "-c", "shutdown", mount_point_}, current_environment());
  return run.exit_status == 0 ? "" : tool_failure("xfs_io shutdown", run);
}

std::string PowerCutDisk::remount() {
  // If unmounting fails, no mount is tried and that failure is returned.
  if (auto failure = unmount(); !failure.empty()) return failure;
  return mount();
}

}  // namespace kalmira::testing
