/*
 * Starts a program through posix_spawn, with attributes that put SIGPIPE back at its default
 * action in the child, and keeps neither the child's id nor any wait.
 */
#include "platform/spawn.hpp"

#include <signal.h>
#include <spawn.h>

#include "platform/os_error.hpp"

extern char** environ;

namespace kalmira {

namespace {

class SpawnAttributes {
 public:
  // A failed init is remembered so that destroy runs only after a successful init and
  // reset_sigpipe reports ENOMEM.
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // We ignore SIGPIPE ourselves; the child must not inherit that.
  int reset_sigpipe() {
    if (!ok_) return ENOMEM;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int error = ::posix_spawnattr_setsigdefault(&attributes_, &defaults)) return error;
    // The default-signal set takes effect only with POSIX_SPAWN_SETSIGDEF among the flags.
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
  }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

}  // namespace

Status spawn_detached(const std::string& program, const std::vector<std::string>& arguments) {
  SpawnAttributes attributes;
  if (int error = attributes.reset_sigpipe()) return fail_errno(error);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // posix_spawn takes non-const pointers; the strings belong to `arguments` and stay alive through
  // the call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  // The argument list must end with a null pointer.
  argv.push_back(nullptr);

  pid_t child = 0;
  // posix_spawn returns its error number instead of setting errno, so that number is passed on as
  // is.
  if (int error = ::posix_spawn(&child, program.c_str(), nullptr, attributes.get(), argv.data(), environ)) {
    return fail_errno(error);
  }
  return {};
}

}  // namespace kalmira
