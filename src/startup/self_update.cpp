#include "startup/self_update.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "layout/runtime_layout.hpp"
#include "platform/durability.hpp"
#include "platform/fd.hpp"
#include "platform/file_io.hpp"
#include "platform/retry.hpp"
#include "platform/spawn.hpp"

namespace kalmira {

namespace {

// `staged` is the status of the update's own name (links not followed).
bool may_take_the_programs_place(const struct stat& staged, const std::string& pending, const std::string& program) {
  if (!S_ISREG(staged.st_mode)) return false;
  // A second name of the running program: renaming it onto the program would change nothing, and
  // the update would be found again by the program it starts, for ever.
  struct stat current {};
  if (::stat(program.c_str(), &current) == 0 && current.st_dev == staged.st_dev && current.st_ino == staged.st_ino) {
    return false;
  }
  return ::faccessat(AT_FDCWD, pending.c_str(), X_OK, AT_EACCESS) == 0;
}

// Without blocking and without following a link: the name was checked just before.
bool flush_update(const std::string& pending) {
  const UniqueFd update(retry_on_interrupt(
      [&] { return ::open(pending.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  return update && flush_one(update.get());
}

void flush_folders(const std::string& program, const std::string& pending) {
  const std::string program_folder = parent_folder(program);
  const std::string settings_folder = parent_folder(pending);
  (void)flush_folder(program_folder);
  if (settings_folder != program_folder) (void)flush_folder(settings_folder);
}

enum class OldCopy { None, SecondLink, Renamed };

// A second link keeps the program at its path at every moment; where the file system has no hard
// links, the program is renamed.
OldCopy keep_old_copy(const std::string& program, const std::string& old_copy) {
  if (::link(program.c_str(), old_copy.c_str()) == 0) return OldCopy::SecondLink;
  if (::rename(program.c_str(), old_copy.c_str()) == 0) return OldCopy::Renamed;
  return OldCopy::None;
}

}  // namespace

void remove_old_copy(const std::string& executable) { ::unlink(old_copy_path(executable).c_str()); }

UpdateOutcome apply_pending_update(const Result<std::string>& executable) {
  const auto pending_path = pending_update_path();
  if (!pending_path) return UpdateOutcome::ContinueStart;
  const std::string& pending = *pending_path;
  struct stat staged {};
  if (::lstat(pending.c_str(), &staged) != 0) return UpdateOutcome::ContinueStart;

  if (!executable) {
    ::unlink(pending.c_str());
    return UpdateOutcome::ContinueStart;
  }
  const std::string& program = *executable;
  if (!may_take_the_programs_place(staged, pending, program)) return UpdateOutcome::ContinueStart;
  if (!flush_update(pending)) return UpdateOutcome::ContinueStart;

  const std::string old_copy = old_copy_path(program);
  const OldCopy kept = keep_old_copy(program, old_copy);
  if (kept == OldCopy::None) return UpdateOutcome::ContinueStart;
  if (::rename(pending.c_str(), program.c_str()) != 0) {
    if (kept == OldCopy::SecondLink) {
      ::unlink(old_copy.c_str());
    } else {
      ::rename(old_copy.c_str(), program.c_str());
    }
    return UpdateOutcome::ContinueStart;
  }
  flush_folders(program, pending);

  if (spawn_detached(program, {program})) {
    ::unlink(old_copy.c_str());
    return UpdateOutcome::NewExecutableStarted;
  }
  // The system refuses to start the new file (not a program it knows, a missing interpreter): the
  // update goes back to its staged name and the previous program over it at its path, so the file
  // there can always start.
  if (::link(program.c_str(), pending.c_str()) != 0) ::rename(program.c_str(), pending.c_str());
  ::rename(old_copy.c_str(), program.c_str());
  flush_folders(program, pending);
  return UpdateOutcome::ContinueStart;
}

UpdateOutcome replace_self(const Result<std::string>& executable, SelfReplacement self_replacement) {
  if (self_replacement == SelfReplacement::Off) return UpdateOutcome::ContinueStart;
  if (executable) remove_old_copy(*executable);
  return apply_pending_update(executable);
}

}  // namespace kalmira
