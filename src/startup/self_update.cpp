#include "startup/self_update.hpp"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "layout/runtime_layout.hpp"
#include "platform/spawn.hpp"

namespace kalmira {

void remove_old_copy(const std::string& executable) { ::unlink(old_copy_path(executable).c_str()); }

UpdateOutcome apply_pending_update(const Result<std::string>& executable) {
  const auto pending_path = pending_update_path();
  if (!pending_path) return UpdateOutcome::ContinueStart;
  const std::string& pending = *pending_path;
  struct stat info {};
  if (::stat(pending.c_str(), &info) != 0) return UpdateOutcome::ContinueStart;

  if (!executable) {
    ::unlink(pending.c_str());
    return UpdateOutcome::ContinueStart;
  }
  const std::string old_copy = old_copy_path(*executable);
  if (::rename(executable->c_str(), old_copy.c_str()) != 0) return UpdateOutcome::ContinueStart;
  if (::rename(pending.c_str(), executable->c_str()) != 0) {
    ::rename(old_copy.c_str(), executable->c_str());
    return UpdateOutcome::ContinueStart;
  }
  ::unlink(old_copy.c_str());

  // The file on disk is the new program from here on, even if starting it fails.
  if (!spawn_detached(*executable, {*executable})) return UpdateOutcome::ContinueStart;
  return UpdateOutcome::NewExecutableStarted;
}

}  // namespace kalmira
