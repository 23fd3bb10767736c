#include "startup/self_update.hpp"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.hpp"
#include "platform/file_io.hpp"
#include "platform/spawn.hpp"

namespace kalmira {

std::string old_copy_path(std::string_view executable) {
  const std::size_t name_start = executable.rfind('/') == std::string_view::npos ? 0 : executable.rfind('/') + 1;
  const std::string_view name = executable.substr(name_start);
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  return std::string(executable.substr(0, name_start)) + std::string(stem) + ".exe.old";
}

void remove_old_copy(const std::string& executable) { ::unlink(old_copy_path(executable).c_str()); }

UpdateOutcome apply_pending_update(const Result<std::string>& executable) {
  const auto folder = settings_folder();
  if (!folder) return UpdateOutcome::ContinueStart;
  const std::string pending = join_path(*folder, "pending-update");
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
