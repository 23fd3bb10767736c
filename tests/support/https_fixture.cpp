/*
 * Runs the Python HTTPS server and CONNECT proxy fixtures as child processes for tests.
 * start_fixture spawns python3 with the script and its options, reads the port the script prints
 * on its first line, and kills the child if no port comes. Destructors stop the child with SIGTERM
 * and fall back to SIGKILL. Each fixture logs into its own folder, and the log is read back one
 * line per entry.
 */
#include "support/https_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

extern char** environ;

namespace kalmira::testing {

namespace {

// Reads the first line the server prints (its port), giving up after `limit`.
std::string read_first_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd poller{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again; the deadline check above ends the loop.
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    // End of file or a read error ends the wait with whatever was read so far.
    if (count <= 0) break;
    line.append(buffer, static_cast<std::size_t>(count));
  }
  return line;
}

// Starts a fixture script that prints its port on its first line; gives the process and the port.
std::pair<pid_t, int> start_fixture(std::vector<std::string> argv) {
  int out[2];
  // Close-on-exec keeps the pipe out of other spawned processes; the dup2 onto standard output
  // gives the child a copy without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Standard input comes from /dev/null, so the script never reads the test's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, "python3", &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (error != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + argv[1]);
  }
  // The write end was closed in this process first, so a script that exits early gives end of file
  // at once instead of a 60-second wait.
  const std::string line = read_first_line(out[0], std::chrono::seconds(60));
  ::close(out[0]);
  int port = 0;
  try {
    // stoi reads only the leading number, so text after the port on the first line is ignored; a
    // line without a number leaves port at 0.
    port = std::stoi(line);
  } catch (const std::exception&) {
    port = 0;
  }
  // Port zero means failure; the child is killed and reaped so no process outlives the exception.
  if (port <= 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error(argv[1] + " did not report its port: " + line);
  }
  return {pid, port};
}

void stop_fixture(pid_t pid) {
  ::kill(pid, SIGTERM);
  // Up to 100 checks 50 ms apart, about 5 seconds, before SIGKILL.
  for (int waited = 0; waited < 100; ++waited) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::vector<std::string> lines_of_file(const std::string& path) {
  std::vector<std::string> lines;
  // A log not yet created reads as no lines.
  std::istringstream text(exists(path) ? read_text(path) : "");
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace

HttpsFixture::HttpsFixture(const std::string& routes_json, const std::string& root) {
  const std::string routes = folder_ / "routes.json";
  write_text(routes, routes_json);
  std::vector<std::string> argv = {"python3",
                                   std::string(KALMIRA_SOURCE_DIR) + "/tests/fixtures/https_server.py",
                                   "--routes",
                                   routes,
                                   "--cert-dir",
                                   folder_ / "certs",
                                   "--log",
                                   folder_ / "requests.log",
                                   "--exit-with-parent"};
  // --root is passed only when a root folder is given.
  if (!root.empty()) {
    argv.emplace_back("--root");
    argv.push_back(root);
  }
  std::tie(pid_, port_) = start_fixture(std::move(argv));
}

HttpsFixture::~HttpsFixture() { stop_fixture(pid_); }

std::string HttpsFixture::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> HttpsFixture::request_log() const { return lines_of_file(folder_ / "requests.log"); }

ConnectProxy::ConnectProxy() {
  std::tie(pid_, port_) =
      start_fixture({"python3", std::string(KALMIRA_SOURCE_DIR) + "/tests/fixtures/connect_proxy.py", "--log",
                     folder_ / "tunnels.log", "--exit-with-parent"});
}

ConnectProxy::~ConnectProxy() { stop_fixture(pid_); }

std::vector<std::string> ConnectProxy::tunnels() const { return lines_of_file(folder_ / "tunnels.log"); }

}  // namespace kalmira::testing
