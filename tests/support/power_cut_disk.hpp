// A small ext4 file system in an image file, loop-mounted with a journal commit every second, in a
// mount namespace of this test process alone (and the programs it starts); needs root, mkfs.ext4,
// mount and xfs_io. cut_power() stops the file system as a power cut would: nothing more reaches
// the disk and the journal is not flushed. remount() then mounts it again, replaying the journal
// as the next start of the machine would.
#pragma once

#include <string>

#include "support/test_support.hpp"

namespace kalmira::testing {

class PowerCutDisk {
 public:
  explicit PowerCutDisk(const std::string& size = "256M");
  ~PowerCutDisk();
  PowerCutDisk(const PowerCutDisk&) = delete;
  PowerCutDisk& operator=(const PowerCutDisk&) = delete;

  // Empty when the file system is mounted; otherwise why it is not, for the test's skip message.
  const std::string& refused() const { return refused_; }
  const std::string& mount_point() const { return mount_point_; }

  // Waits until the journal has committed everything changed on the disk so far (one more commit
  // than now, made sure of by a change of its own); empty or the failure.
  std::string await_journal_commit() const;

  // Shuts the file system down without flushing its journal; empty or the failure.
  std::string cut_power();
  // Unmounts (waiting while a process still holds it) and mounts again; empty or the failure.
  std::string remount();

 private:
  std::string mount();
  std::string unmount();
  // Journal commits completed so far, from the kernel's statistics; -1 when they cannot be read.
  long journal_commits() const;

  TempDir folder_;
  std::string image_ = folder_ / "disk.img";
  std::string mount_point_ = folder_ / "mnt";
  std::string refused_;
  bool mounted_ = false;
};

}  // namespace kalmira::testing
