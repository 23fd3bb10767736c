/*
 * Runs the shell test program and X tools against a private Xvfb display, and reads back what the
 * page reports. Session makes a throwaway home with XDG folders and builds the environment a
 * spawned program gets. BackgroundProgram spawns a program with its output in a log; on
 * destruction it kills and reaps the program unless wait has already collected its status. Reports
 * rereads a one-JSON-object-per-line file until a key appears, and the xwininfo helpers find the
 * main window and parse its geometry.
 */
#include "window_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kalmira::testing {

namespace {

// The returned pointers point into the strings' own buffers, so texts must outlive the result and
// stay unchanged; the trailing null ends the array, as posix_spawn needs for argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

std::vector<std::string> environment_lines(const std::map<std::string, std::string>& environment) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : environment) lines.push_back(name + "=" + value);
  return lines;
}

}  // namespace

Session::Session(const XvfbDisplay& display) : display_(display.name()) {
  // The runtime folder is then narrowed to owner-only access (0700), the mode programs expect of
  // XDG_RUNTIME_DIR.
  for (const char* folder : {"home", "config", "data", "cache", "runtime"}) make_folders(folder_ / folder);
  ::chmod((folder_ / "runtime").c_str(), 0700);
}

std::map<std::string, std::string> Session::environment() const {
  std::map<std::string, std::string> environment;
  // Only these four variables pass through from the test's own environment; everything else in the
  // result is set explicitly below.
  for (const char* kept : {"PATH", "LANG", "LC_ALL", "TMPDIR"}) {
    if (const char* value = std::getenv(kept)) environment[kept] = value;
  }
  environment["DISPLAY"] = display_;
  environment["GDK_BACKEND"] = "x11";
  environment["HOME"] = folder_ / "home";
  environment["XDG_CONFIG_HOME"] = folder_ / "config";
  environment["XDG_DATA_HOME"] = folder_ / "data";
  environment["XDG_CACHE_HOME"] = folder_ / "cache";
  environment["XDG_RUNTIME_DIR"] = folder_ / "runtime";
  // No session bus and no accessibility bus: nothing may start one that outlives the test.
  environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (folder_ / "no-bus");
  environment["NO_AT_BRIDGE"] = "1";
  // Xvfb has no GPU: WebKit draws without its compositing mode there. As root (containers) the
  // web process sandbox cannot always be set up.
  environment["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  if (::geteuid() == 0) environment["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  // The AddressSanitizer build: the toolkit's own one-time allocations are not ours to report.
  std::string asan = "detect_leaks=0";
  // Options the caller already gives are kept in front, joined by a colon: halt_on_error=1 becomes
  // halt_on_error=1:detect_leaks=0.
  if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;
  environment["ASAN_OPTIONS"] = asan;
  return environment;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& environment,
                                     const std::string& log_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads /dev/null and standard output appends to the log; the dup2 is queued
  // after the open so that fd 1 already names the log when standard error is copied from it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args = argv;
  auto arg_pointers = pointers(args);
  auto env_lines = environment_lines(environment);
  auto env_pointers = pointers(env_lines);
  // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] must be a full path; it
  // returns an error number rather than setting errno.
  const int error = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
}

BackgroundProgram::~BackgroundProgram() {
  // Nothing is left to do when wait has already reaped the child or it never started; otherwise
  // SIGKILL and a blocking waitpid leave no zombie behind.
  if (status_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::optional<int> BackgroundProgram::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A normal exit gives its code, and a signal gives 128 plus its number, so SIGKILL (9) gives
      // 137; the result is cached so waitpid is never called on a reaped pid.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // The deadline is checked only after a waitpid, so a zero limit still looks once; polls are 20
    // ms apart.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<nlohmann::json> Reports::find(const std::string& key) const {
  // The whole file is reread from the start on each call and the first line with the key wins; a
  // missing file yields nothing.
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions turns a malformed or half-written line into a discarded value
    // that is skipped.
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && parsed.value("key", "") == key) return parsed["value"];
  }
  return std::nullopt;
}

std::optional<nlohmann::json> Reports::wait_for(const std::string& key, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto found = find(key)) return found;
    // A page that reported failure ends the wait early with an object naming it, so the caller's
    // comparison shows the failure instead of waiting out the limit.
    if (auto failure = find("failure")) return nlohmann::json{{"page failure", *failure}};
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string shell_test_app_path() { return KALMIRA_SHELL_TEST_APP; }

std::string run_x_tool(const XvfbDisplay& display, const std::vector<std::string>& argv) {
  auto environment = current_environment();
  environment["DISPLAY"] = display.name();
  std::vector<std::string> resolved = argv;
  // argv must not be empty: its first element is a tool name resolved under /usr/bin, and the run
  // is limited to 20 seconds.
  resolved[0] = "/usr/bin/" + argv[0];
  return run_program(resolved, environment, std::chrono::seconds(20)).out;
}

std::string find_main_window(const XvfbDisplay& display) {
  // The toolkit also maps a small leader window with the same name; the main one has the page's size.
  std::istringstream tree(run_x_tool(display, {"xwininfo", "-root", "-tree"}));
  std::string line;
  const std::regex main_window(R"(^\s*(0x[0-9a-f]+) "Калмира": .* 512x300\+)");
  std::smatch match;
  while (std::getline(tree, line)) {
    // Group 1 is the hexadecimal window id, and the first matching line of the tree is returned.
    if (std::regex_search(line, match, main_window)) return match[1];
  }
  return {};
}

std::optional<Geometry> window_geometry(const XvfbDisplay& display, const std::string& window_id) {
  const std::string info = run_x_tool(display, {"xwininfo", "-id", window_id});
  std::smatch match;
  Geometry geometry;
  // Each label is searched in the same xwininfo text, reusing match; a leading minus is accepted
  // for positions left of or above the screen.
  const auto number = [&](const char* label) -> std::optional<int> {
    const std::regex pattern(std::string(label) + R"(:\s*(-?\d+))");
    if (!std::regex_search(info, match, pattern)) return std::nullopt;
    return std::stoi(match[1]);
  };
  const auto x = number("Absolute upper-left X");
  const auto y = number("Absolute upper-left Y");
  const auto width = number("Width");
  const auto height = number("Height");
  // One missing field makes the whole geometry absent rather than partly zero.
  if (!x || !y || !width || !height) return std::nullopt;
  return Geometry{*x, *y, *width, *height};
}

}  // namespace kalmira::testing
