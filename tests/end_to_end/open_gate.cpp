/*
 * Runs a fanotify permission watch on a folder in a background thread and holds back the first
 * open of one child file until release() or destruction, while other opens are allowed as they
 * arrive. The constructor opens the fanotify descriptor, sets the mark and makes the eventfd,
 * stopping at the first failure with error_ set and no thread started. The watcher and the test's
 * thread share held_ and released_ under mutex_, and wait_until_held sleeps on the condition
 * variable until watch() stores an event. The destructor releases first, then signals the eventfd
 * and joins before closing descriptors.
 */
#include "open_gate.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kalmira::testing {

namespace {

// A failed readlink yields an empty string, which cannot equal target_, so such an open is let
// through.
std::string path_of(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

}  // namespace

OpenGate::OpenGate(const std::string& folder, const std::string& name) {
  std::error_code failed;
  // Resolved, because the kernel reports resolved paths for event descriptors; a relative or
  // symlinked folder would otherwise never match.
  target_ = std::filesystem::canonical(folder, failed).string() + "/" + name;
  if (failed) {
    error_ = folder + ": " + failed.message();
    return;
  }
  fanotify_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (fanotify_ < 0) {
    refused_ = errno == EPERM || errno == ENOSYS;
    error_ = std::string("fanotify_init: ") + std::strerror(errno);
    return;
  }
  if (::fanotify_mark(fanotify_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
    refused_ = errno == EPERM;
    error_ = std::string("fanotify_mark: ") + std::strerror(errno);
    return;
  }
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0) {
    error_ = std::string("eventfd: ") + std::strerror(errno);
    return;
  }
  // Started last, so the thread exists only once every descriptor is open.
  watcher_ = std::thread([this] { watch(); });
}

OpenGate::~OpenGate() {
  release();
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
    watcher_.join();
  }
  // Closing the watch lets any open still waiting on it go on.
  if (stop_ >= 0) ::close(stop_);
  if (fanotify_ >= 0) ::close(fanotify_);
}

bool OpenGate::wait_until_held(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return held_changed_.wait_for(lock, limit, [this] { return held_ >= 0; });
}

void OpenGate::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  if (held_ >= 0) allow(held_);
  held_ = -1;
}

void OpenGate::allow(int event_fd) {
  const fanotify_response response{event_fd, FAN_ALLOW};
  [[maybe_unused]] const ssize_t written = ::write(fanotify_, &response, sizeof response);
  ::close(event_fd);
}

void OpenGate::watch() {
  alignas(fanotify_event_metadata) char buffer[4096];
  for (;;) {
    pollfd ready[2] = {{fanotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The stop signal wins over pending events.
    if (ready[1].revents != 0) break;
    const ssize_t length = ::read(fanotify_, buffer, sizeof buffer);
    if (length <= 0) continue;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->fd < 0) continue;  // an overflow of the queue: no open to answer
      std::lock_guard lock(mutex_);
      // Only the first matching open is held; a second one while holding, or any after release(),
      // is allowed at once.
      if (!released_ && held_ < 0 && path_of(event->fd) == target_) {
        held_ = event->fd;
        held_changed_.notify_all();
      } else {
        allow(event->fd);
      }
    }
  }
}

}  // namespace kalmira::testing
