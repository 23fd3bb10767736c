// A throwaway home from which a program start is warm: a fresh settings record and a complete
// runtime folder whose bin/java is this machine's java.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "config/settings.hpp"
#include "support/test_support.hpp"

namespace kalmira::testing {

// The environment of a warm start from `home`, without a display, so a start that is not warm
// cannot open a window either.
inline std::map<std::string, std::string> warm_start_environment(const TempDir& home, const std::string& java) {
  const std::string store = settings_folder_below(home.path());
  make_folders(store + "/JRE-25/bin");
  write_text(store + "/kalmira-config.json", serialize_config(Config{"25+37", 25, now_utc()}));
  write_text(store + "/JRE-25/success-extracted-mark", "");
  std::filesystem::create_symlink(java, store + "/JRE-25/bin/java");
  auto environment = current_environment();
  environment["HOME"] = home.path();
  environment.erase("DISPLAY");
  environment.erase("WAYLAND_DISPLAY");
  return environment;
}

}  // namespace kalmira::testing
