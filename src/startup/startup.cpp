/*
 * Decides whether to skip the window and start a recorded runtime's launcher directly. A missing
 * config or settings folder, a stale install or an absent marker file each give false.
 */
#include "startup/startup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.hpp"
#include "launch/launcher.hpp"
#include "platform/file_io.hpp"

namespace kalmira {

bool try_direct_hand_off(const Instant& now, const Result<std::string>& own_executable) {
  const auto config = load_config();
  if (!config) return false;
  const auto folder = settings_folder();
  if (!folder) return false;
  const std::string runtime = runtime_folder(*folder, config->java_feature_version);
  // An install older than the limit of 30 days is not used, even when its marker is present.
  if (older_than(config->install_date, now, kFreshnessLimitSeconds)) return false;

  struct stat info {};
  if (::stat(marker_path(runtime).c_str(), &info) != 0) return false;

  const auto started = start_launcher(runtime, own_executable);
  if (started) return true;
  (void)write_all(STDOUT_FILENO, started.error() + "\n");
  return false;
}

}  // namespace kalmira
