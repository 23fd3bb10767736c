// What the window tests need around the real shell: a private X server, the test program started
// on it with a clean desktop environment, the page's reports, and the X tools to look at windows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "support/xvfb_display.hpp"

namespace kalmira::testing {

// A throwaway desktop session: home, XDG folders, and the environment a GUI program gets there.
class Session {
 public:
  explicit Session(const XvfbDisplay& display);
  std::map<std::string, std::string> environment() const;
  const TempDir& folder() const { return folder_; }
  std::string path(const std::string& name) const { return folder_ / name; }

 private:
  TempDir folder_;
  std::string display_;
};

// A program started in the background; killed and reaped at the end if still running.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                    const std::string& log_path);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // The exit status (or 128 + signal), or nothing when it is still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The page's reports, one JSON object {"key":..., "value":...} a line.
class Reports {
 public:
  explicit Reports(std::string path) : path_(std::move(path)) {}
  std::optional<nlohmann::json> find(const std::string& key) const;
  // Polls until the key is reported or the time is up.
  std::optional<nlohmann::json> wait_for(const std::string& key,
                                         std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  std::string path_;
};

// The test program as built: test page embedded, launcher archive appended.
std::string shell_test_app_path();

// Runs an X tool on the display; its standard output.
std::string run_x_tool(const XvfbDisplay& display, const std::vector<std::string>& argv);

// The id of the shell's main window (the 512x300 one with the program's title), or empty.
std::string find_main_window(const XvfbDisplay& display);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> window_geometry(const XvfbDisplay& display, const std::string& window_id);

}  // namespace kalmira::testing
