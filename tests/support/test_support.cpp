/*
 * Implements the shared test helpers. TempDir, ScopedEnv and SmallFileSystem undo in their
 * destructors what their constructors set up. run_program spawns a program with both output
 * streams piped and collects them until it ends or a deadline passes. measure_in_child forks,
 * compares the child's VmHWM before and after the work, and sends a ChildMemory back through a
 * pipe.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kalmira::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one; mkdtemp replaces the XXXXXX in place, so pattern
  // then holds the created path.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kalmira-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; give write access back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // previous_ stays empty when the variable was unset, so the destructor unsets it again rather
  // than setting it to an empty value.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

SmallFileSystem::SmallFileSystem(const std::string& mount_point, const std::string& size) : mount_point_(mount_point) {
  make_folders(mount_point);
  // When either namespace step fails, mounted_ stays false and the mount point is just an ordinary
  // folder.
  if (::unshare(CLONE_NEWNS) != 0) return;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  // size is passed as a tmpfs option, for example "1M" becomes "size=1M".
  mounted_ = ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH detaches the mount even while a process still uses it.
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
}

void write_text(const std::string& path, const std::string& text, unsigned mode) {
  {
    // The inner scope closes the stream, flushing the text, before the mode is set; the chmod
    // result is not checked.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << text;
  }
  ::chmod(path.c_str(), mode);
}

std::string read_text(const std::string& path) {
  // A file that cannot be opened gives an empty string, not an exception.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool exists(const std::string& path) {
  struct stat info {};
  // lstat, so a dangling symlink counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

void make_folders(const std::string& path) { std::filesystem::create_directories(path); }

bool wait_for_file(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline catches a file that appeared during the final sleep.
  return exists(path);
}

std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    // Entries are split at the first '=', so values may themselves contain '='; entries without
    // one are skipped.
    if (equals != std::string::npos) result[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return result;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                       std::chrono::seconds limit) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child; dup2 onto 1 and 2 makes copies without that
  // flag, so only those descriptors are inherited.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> env_text;
  for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
  std::vector<char*> env_pointers, arg_pointers;
  // These pointers point into env_text, which must stay alive and unchanged until posix_spawn has
  // returned.
  for (auto& text : env_text) env_pointers.push_back(text.data());
  env_pointers.push_back(nullptr);
  for (const auto& arg : argv) arg_pointers.push_back(const_cast<char*>(arg.c_str()));
  arg_pointers.push_back(nullptr);

  pid_t child = 0;
  // posix_spawn does no PATH search, so argv[0] must be a full path, and argv must not be empty.
  const int error = ::posix_spawn(&child, argv[0].c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (error != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }

  ProgramRun run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int open_count = 2;
  while (open_count > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      break;
    }
    // A timeout or interrupted poll loops back, and the remaining time is computed again.
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is also read, because a zero-byte read is how a closed pipe is noticed and counted
      // down.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(count));
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A normal exit 3 gives 3, and death by SIGTERM (15) gives 143.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string program_path() { return std::string(KALMIRA_BINARY_DIR) + "/kalmira"; }

std::string settings_folder_below(const std::string& home) {
  return home + "/Library/Application Support/KalmiraStore";
}

namespace {

// The "VmHWM" (peak) line of /proc/self/status, in KiB; -1 when it cannot be read.
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind at position 0 is a prefix test; strtol skips the spaces after "VmHWM:" and stops
    // before " kB".
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

std::optional<ChildMemory> measure_in_child(const std::function<bool()>& work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = ::fork();
  // Only the child runs this branch and it always ends in _exit, so it never returns into the
  // test's code.
  if (child == 0) {
    ::close(pipe_ends[0]);
    // A new process's peak starts at what it holds at the fork.
    const long before = peak_resident_kib();
    const bool succeeded = work();
    const long after = peak_resident_kib();
    const ChildMemory result{succeeded, after - before};
    const bool measured = before >= 0 && after >= 0;
    // The exit status is 0 when measured and written, 1 when /proc could not be read, and 2 when
    // the write came up short; the parent treats any non-zero status as no result.
    if (measured && ::write(pipe_ends[1], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) ::_exit(2);
    ::_exit(measured ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  if (child < 0) {
    ::close(pipe_ends[0]);
    return std::nullopt;
  }
  ChildMemory result;
  // The struct is sent as raw bytes, which works because parent and child are the same program.
  const ssize_t count = ::read(pipe_ends[0], &result, sizeof result);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal, for example by an uncaught exception, fails WIFEXITED and gives
  // nothing.
  if (count != static_cast<ssize_t>(sizeof result) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return result;
}

std::string nested_json(std::size_t levels) {
  std::string text;
  // Levels alternate array and object; for 3 levels the text is [{"a":[null]}], and 0 levels give
  // just null.
  for (std::size_t i = 0; i < levels; ++i) text += i % 2 == 0 ? "[" : "{\"a\":";
  text += "null";
  for (std::size_t i = levels; i-- > 0;) text += i % 2 == 0 ? ']' : '}';
  return text;
}

}  // namespace kalmira::testing
