#include "startup/self_update.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>

#include "layout/runtime_layout.hpp"
#include "support/test_support.hpp"

namespace kalmira {
namespace {

using namespace kalmira::testing;

TEST(OldCopyPath, ReplacesTheExtensionOrAppendsOne) {
  const struct {
    const char* executable;
    const char* old_copy;
  } cases[] = {
      {"/opt/app/tool", "/opt/app/tool.exe.old"},     {"/opt/app/tool.bin", "/opt/app/tool.exe.old"},
      {"/opt/app/.tool", "/opt/app/.tool.exe.old"},   {"/opt/app/tool.tar.gz", "/opt/app/tool.tar.exe.old"},
      {"/opt/app.d/tool", "/opt/app.d/tool.exe.old"}, {"tool.bin", "tool.exe.old"},
  };
  for (const auto& c : cases) EXPECT_EQ(old_copy_path(c.executable), c.old_copy) << c.executable;
}

// What a name is, without following it: enough to tell whether anything changed, and whether a
// program file could start.
std::string describe(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "absent";
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return "link to " + std::string(target, length < 0 ? 0 : static_cast<std::size_t>(length));
  }
  if (S_ISDIR(info.st_mode)) return "folder";
  if (S_ISFIFO(info.st_mode)) return "fifo";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return std::string("file ") + mode + " " + read_text(path);
}

// A settings folder with a program file beside it (in a folder of its own) that records each start.
class Staged {
 public:
  Staged() {
    make_folders(store_);
    make_folders(home_ / "app");
    write_text(program, starts_as("old"), 0755);
  }

  std::string starts_as(const std::string& name) const {
    return "#!/bin/sh\nprintf " + name + " > '" + started + ".partial' && mv '" + started + ".partial' '" + started +
           "'\n";
  }

  TempDir home_;
  ScopedEnv env_{"HOME", home_.path()};
  std::string store_ = settings_folder_below(home_.path());
  const std::string program = home_ / "app/tool";
  const std::string old_copy = home_ / "app/tool.exe.old";
  const std::string pending = store_ + "/pending-update";
  const std::string started = home_ / "started";
};

TEST(SelfUpdate, OnlyAStartableRegularFileTakesTheProgramsPlace) {
  enum class Expect { Swapped, Untouched, PutBack };
  const struct {
    const char* what;
    std::function<void(const Staged&)> stage;
    Expect expect;
  } cases[] = {
      {"a program", [](const Staged& s) { write_text(s.pending, s.starts_as("new"), 0755); }, Expect::Swapped},
      {"a link to a script",
       [](const Staged& s) {
         write_text(s.home_ / "script", s.starts_as("new"), 0755);
         ASSERT_EQ(::symlink("../../../script", s.pending.c_str()), 0);
       },
       Expect::Untouched},
      {"a link to the program", [](const Staged& s) { ASSERT_EQ(::symlink(s.program.c_str(), s.pending.c_str()), 0); },
       Expect::Untouched},
      {"a second name of the program",
       [](const Staged& s) { ASSERT_EQ(::link(s.program.c_str(), s.pending.c_str()), 0); }, Expect::Untouched},
      {"a folder", [](const Staged& s) { make_folders(s.pending + "/bin"); }, Expect::Untouched},
      {"a FIFO", [](const Staged& s) { ASSERT_EQ(::mkfifo(s.pending.c_str(), 0755), 0); }, Expect::Untouched},
      {"mode 0644", [](const Staged& s) { write_text(s.pending, s.starts_as("new"), 0644); }, Expect::Untouched},
      {"mode 0000", [](const Staged& s) { write_text(s.pending, s.starts_as("new"), 0); }, Expect::Untouched},
      {"garbage with the execute bit",
       [](const Staged& s) {
         write_text(s.pending,
                    "\x7f"
                    "ELF garbage",
                    0755);
       },
       Expect::PutBack},
      {"a script whose interpreter is missing",
       [](const Staged& s) { write_text(s.pending, "#!/nonexistent/sh\n", 0755); }, Expect::PutBack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Staged s;
    c.stage(s);
    const std::string program_before = describe(s.program);
    const std::string pending_before = describe(s.pending);

    const UpdateOutcome outcome = apply_pending_update(s.program);

    EXPECT_EQ(describe(s.old_copy), "absent");
    if (c.expect == Expect::Swapped) {
      EXPECT_EQ(outcome, UpdateOutcome::NewExecutableStarted);
      EXPECT_EQ(describe(s.program), "file 0755 " + s.starts_as("new"));
      EXPECT_EQ(describe(s.pending), "absent");
      ASSERT_TRUE(wait_for_file(s.started));
      EXPECT_EQ(read_text(s.started), "new");
    } else {
      // The program is what it was, and so is the update: at its staged name, to be tried again.
      EXPECT_EQ(outcome, UpdateOutcome::ContinueStart);
      EXPECT_EQ(describe(s.program), program_before);
      EXPECT_EQ(describe(s.pending), pending_before);
      EXPECT_FALSE(exists(s.started));
    }
  }
}

TEST(SelfUpdate, ABuildWithoutSelfReplacementTouchesNeitherTheUpdateNorTheOldCopy) {
  for (const SelfReplacement mode : {SelfReplacement::On, SelfReplacement::Off}) {
    const bool on = mode == SelfReplacement::On;
    SCOPED_TRACE(on ? "on" : "off");
    const Staged s;
    write_text(s.pending, s.starts_as("new"), 0755);
    write_text(s.old_copy, "left over");
    const std::string program_before = describe(s.program);

    EXPECT_EQ(replace_self(s.program, mode), on ? UpdateOutcome::NewExecutableStarted : UpdateOutcome::ContinueStart);
    EXPECT_EQ(describe(s.program), on ? "file 0755 " + s.starts_as("new") : program_before);
    EXPECT_EQ(describe(s.pending), on ? "absent" : "file 0755 " + s.starts_as("new"));
    EXPECT_EQ(describe(s.old_copy), on ? "absent" : "file 0644 left over");
    EXPECT_EQ(on, wait_for_file(s.started, std::chrono::milliseconds(on ? 20000 : 0)));
  }
}

// A small ext4 file system on a loop device with a one-second journal commit, mounted in a mount
// namespace of this process alone; needs root, and mounted() says whether it worked.
class Ext4Disk {
 public:
  explicit Ext4Disk(const TempDir& folder) : image_(folder / "disk.img"), mount_point_(folder / "disk") {
    make_folders(mount_point_);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    std::ofstream(image_).close();
    if (::truncate(image_.c_str(), 64 << 20) != 0) return;
    if (run_program({"/sbin/mkfs.ext4", "-q", "-F", image_}, current_environment()).exit_status != 0) return;
    mounted_ = mount();
  }
  ~Ext4Disk() {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  Ext4Disk(const Ext4Disk&) = delete;
  Ext4Disk& operator=(const Ext4Disk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return mount_point_; }

  // Journal commits completed so far.
  long commits() const {
    struct stat info {};
    if (::stat(mount_point_.c_str(), &info) != 0) return -1;
    char device[64];
    const std::string link =
        "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    const ssize_t length = ::readlink(link.c_str(), device, sizeof device);
    if (length <= 0) return -1;
    const std::string name(device, static_cast<std::size_t>(length));
    std::ifstream stats("/proc/fs/jbd2/" + name.substr(name.rfind('/') + 1) + "-8/info");
    long count = -1;
    stats >> count;
    return count;
  }

  // The file system stops at once, as at a power cut: what is not in the committed journal is lost.
  void cut_power_and_mount_again() {
    constexpr unsigned long kShutdown = _IOR('X', 125, std::uint32_t);
    constexpr std::uint32_t kWithoutLogFlush = 2;
    const int fd = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::uint32_t flags = kWithoutLogFlush;
    EXPECT_EQ(::ioctl(fd, kShutdown, &flags), 0);
    ::close(fd);
    EXPECT_EQ(::umount2(mount_point_.c_str(), 0), 0);
    mounted_ = mount();
    EXPECT_TRUE(mounted_);
  }

 private:
  bool mount() {
    return run_program({"/bin/mount", "-o", "loop,commit=1", image_, mount_point_}, current_environment())
               .exit_status == 0;
  }

  std::string image_;
  std::string mount_point_;
  bool mounted_ = false;
};

TEST(SelfUpdate, AfterAPowerCutTheProgramPathHoldsTheOldProgramOrTheWholeNewOne) {
  TempDir folder;
  Ext4Disk disk(folder);
  if (!disk.mounted()) GTEST_SKIP() << "mounting an ext4 image on a loop device needs root and a loop device";

  const std::string home = disk.path() + "/home";
  const ScopedEnv env("HOME", home);
  const std::string store = settings_folder_below(home);
  const std::string program = disk.path() + "/app/tool";
  make_folders(store);
  make_folders(disk.path() + "/app");
  const std::string old_program = "#!/bin/sh\nexit 0\n# old\n";
  write_text(program, old_program, 0755);
  ::sync();
  // Written as a downloader would, without a flush: a few MiB that the kernel writes back later.
  const std::string new_program = "#!/bin/sh\nexit 0\n" + std::string(4 << 20, '#') + "\n";
  write_text(store + "/pending-update", new_program, 0755);

  ASSERT_EQ(apply_pending_update(program), UpdateOutcome::NewExecutableStarted);
  // The new program must have ended and let go of its file before the file system can go.
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
  // Journal commits complete in order: once one more has completed than when the swap had returned,
  // the renames are on the disk. A change of our own makes sure that there is one more to make.
  const long swapped_at = disk.commits();
  ASSERT_GE(swapped_at, 0) << "no journal statistics for the loop device";
  write_text(disk.path() + "/tick", "");
  for (int waited = 0; disk.commits() <= swapped_at && waited < 200; ++waited) ::usleep(50'000);
  ASSERT_GT(disk.commits(), swapped_at);

  disk.cut_power_and_mount_again();
  const std::string after = read_text(program);
  EXPECT_TRUE(after == old_program || after == new_program) << "the program file holds " << after.size() << " bytes";
}

}  // namespace
}  // namespace kalmira
