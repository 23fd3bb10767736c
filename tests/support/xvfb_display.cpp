/*
 * Starts Xvfb with -displayfd 3, so the server writes the display number it picked and a newline
 * to descriptor 3, which is read through a pipe for up to 20 s. name_ is set only when a whole
 * line arrived, so ready() is false otherwise. pid_ stays set after any successful spawn, so the
 * destructor still terminates and reaps the server.
 */
#include "support/xvfb_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

extern char** environ;

namespace kalmira::testing {

XvfbDisplay::XvfbDisplay() {
  // A test whose output goes into a pipe that closes early must still get to stop its server.
  ::signal(SIGPIPE, SIG_IGN);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The display number comes back on descriptor 3; everything else Xvfb says goes nowhere.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                                   "1280x800x24", "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> args;
  for (std::string& argument : argv) args.push_back(argument.data());
  args.push_back(nullptr);
  // posix_spawnp searches PATH for Xvfb, unlike run_program.
  const int error = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (error != 0) {
    pid_ = -1;
    ::close(pipe_fds[0]);
    return;
  }
  std::string number;
  pollfd fd{pipe_fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
    // The 200 ms poll lets the loop notice the deadline even when Xvfb stays silent.
    if (::poll(&fd, 1, 200) <= 0) continue;
    char buffer[32];
    const ssize_t count = ::read(pipe_fds[0], buffer, sizeof buffer);
    // End of file or an error stops the wait, for example when Xvfb exited without printing a
    // number.
    if (count <= 0) break;
    number.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_fds[0]);
  // Output "1\n" gives the name ":1"; anything after the newline is ignored.
  if (number.find('\n') != std::string::npos) name_ = ":" + number.substr(0, number.find('\n'));
}

XvfbDisplay::~XvfbDisplay() {
  // pid_ is -1 when the pipe or the spawn failed, so there is nothing to stop.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace kalmira::testing
