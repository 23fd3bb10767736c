/*
 * Tests how a staged update takes the program's place: the naming of the old copy, how
 * apply_pending_update treats each kind of thing found at the pending-update name, the
 * SelfReplacement switch of replace_self, and what a power cut after the swap leaves behind.
 * describe renders a path without following links, so states before and after a call compare as
 * plain strings. Staged builds a throwaway HOME with a program file whose every start records a
 * name in a file, so a started replacement can be observed.
 */
#include "startup/self_update.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>

#include "layout/runtime_layout.hpp"
#include "support/power_cut_disk.hpp"
#include "support/test_support.hpp"

namespace kalmira {
namespace {

using namespace kalmira::testing;

// The last extension of the file name, if any, gives way to .exe.old: tool.tar.gz becomes
// tool.tar.exe.old, while a leading dot (.tool) or a dot in a folder name (app.d) is not treated
// as an extension.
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
  // lstat rather than stat, so a link is described as itself and a dangling link is not reported
  // as absent.
  if (::lstat(path.c_str(), &info) != 0) return "absent";
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    // readlink adds no terminator, so its returned length bounds the string; a failure yields an
    // empty target.
    return "link to " + std::string(target, length < 0 ? 0 : static_cast<std::size_t>(length));
  }
  if (S_ISDIR(info.st_mode)) return "folder";
  if (S_ISFIFO(info.st_mode)) return "fifo";
  char mode[8];
  // Only the permission bits, as four octal digits (0755), followed by the content, which tells a
  // swapped program from the old one.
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

  // The script writes the name aside and then moves it into place, so a waiting reader sees the
  // whole name or no file.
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
  // Untouched and PutBack both end with the program and the update as they were, so the checks
  // below treat them alike.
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
         // A link at the pending name is refused whatever it points at, even a script that could
         // start.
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
         // The ELF magic with execute bits set passes a look at type and mode, yet the system
         // cannot start it.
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
    // A fresh Staged for each case, so one case's leftovers cannot affect the next.
    const Staged s;
    c.stage(s);
    const std::string program_before = describe(s.program);
    const std::string pending_before = describe(s.pending);

    const UpdateOutcome outcome = apply_pending_update(s.program);

    // Whatever the outcome, nothing is left at the old-copy name.
    EXPECT_EQ(describe(s.old_copy), "absent");
    if (c.expect == Expect::Swapped) {
      EXPECT_EQ(outcome, UpdateOutcome::NewExecutableStarted);
      EXPECT_EQ(describe(s.program), "file 0755 " + s.starts_as("new"));
      EXPECT_EQ(describe(s.pending), "absent");
      // The new program runs on its own, so the test waits for its record.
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

    // With Off, replace_self touches nothing, not even a leftover old copy; with On it swaps,
    // starts the new program and removes the old copy.
    EXPECT_EQ(replace_self(s.program, mode), on ? UpdateOutcome::NewExecutableStarted : UpdateOutcome::ContinueStart);
    EXPECT_EQ(describe(s.program), on ? "file 0755 " + s.starts_as("new") : program_before);
    EXPECT_EQ(describe(s.pending), on ? "absent" : "file 0755 " + s.starts_as("new"));
    EXPECT_EQ(describe(s.old_copy), on ? "absent" : "file 0644 left over");
    // With Off the wait lasts zero milliseconds, only checking that nothing started; with On it
    // allows 20 seconds for the new program to record its start.
    EXPECT_EQ(on, wait_for_file(s.started, std::chrono::milliseconds(on ? 20000 : 0)));
  }
}

TEST(SelfUpdate, AfterAPowerCutTheProgramPathHoldsTheOldProgramOrTheWholeNewOne) {
  PowerCutDisk disk("64M");
  // Skipped where no disk whose power can be cut can be set up.
  if (!disk.refused().empty()) GTEST_SKIP() << "no file system to cut the power of: " << disk.refused();

  const std::string home = disk.mount_point() + "/home";
  const ScopedEnv env("HOME", home);
  const std::string store = settings_folder_below(home);
  const std::string program = disk.mount_point() + "/app/tool";
  make_folders(store);
  make_folders(disk.mount_point() + "/app");
  const std::string old_program = "#!/bin/sh\nexit 0\n# old\n";
  write_text(program, old_program, 0755);
  ::sync();
  // Written as a downloader would, without a flush: a few MiB that the kernel writes back later.
  const std::string new_program = "#!/bin/sh\nexit 0\n" + std::string(4 << 20, '#') + "\n";
  // The new file is a short script followed by 4 MiB of padding, against a few dozen bytes of old
  // program, so a partly written new file matches neither.
  write_text(store + "/pending-update", new_program, 0755);

  ASSERT_EQ(apply_pending_update(program), UpdateOutcome::NewExecutableStarted);
  // The new program must have ended and let go of its file before the file system can go.
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
  // The cut must come after the journal has committed the swap, so that it tests what was made
  // durable.
  ASSERT_EQ(disk.await_journal_commit(), "");

  ASSERT_EQ(disk.cut_power(), "");
  ASSERT_EQ(disk.remount(), "");
  const std::string after = read_text(program);
  // Any other content, such as a truncated new file, fails; the size is printed rather than
  // megabytes of text.
  EXPECT_TRUE(after == old_program || after == new_program) << "the program file holds " << after.size() << " bytes";
}

}  // namespace
}  // namespace kalmira
