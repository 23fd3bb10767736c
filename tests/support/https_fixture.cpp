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
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    line.append(buffer, static_cast<std::size_t>(count));
  }
  return line;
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
  if (!root.empty()) {
    argv.emplace_back("--root");
    argv.push_back(root);
  }

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const int error = ::posix_spawnp(&pid_, "python3", &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (error != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the HTTPS fixture");
  }
  const std::string line = read_first_line(out[0], std::chrono::seconds(60));
  ::close(out[0]);
  try {
    port_ = std::stoi(line);
  } catch (const std::exception&) {
    port_ = 0;
  }
  if (port_ <= 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the HTTPS fixture did not report its port: " + line);
  }
}

HttpsFixture::~HttpsFixture() {
  ::kill(pid_, SIGTERM);
  for (int waited = 0; waited < 100; ++waited) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string HttpsFixture::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> HttpsFixture::request_log() const {
  std::vector<std::string> lines;
  std::istringstream text(read_text(folder_ / "requests.log"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace kalmira::testing
