// Holds one process's open of one file in a folder, whoever opens it, until the test lets it go:
// a fanotify permission watch on the folder answers every other open there at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kalmira::testing {

class OpenGate {
 public:
  // Watches `folder` (which must exist) for the first open of its child `name`; see error().
  OpenGate(const std::string& folder, const std::string& name);
  // Lets a held open go; the kernel would answer it too once the watch is closed.
  ~OpenGate();
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;

  // Empty while watching; otherwise why the watch could not be set up.
  const std::string& error() const { return error_; }
  // Whether the system refused the watch for lack of privilege (it needs CAP_SYS_ADMIN) or lacks
  // fanotify altogether, rather than failing.
  bool refused() const { return refused_; }

  // Waits until an open of the file is being held.
  bool wait_until_held(std::chrono::milliseconds limit);
  // Lets the held open go on, and every later one at once.
  void release();

 private:
  void watch();
  void allow(int event_fd);  // with mutex_ held

  std::string target_;
  std::string error_;
  bool refused_ = false;
  int fanotify_ = -1;
  int stop_ = -1;  // an eventfd that ends the watch
  std::mutex mutex_;
  std::condition_variable held_changed_;
  int held_ = -1;  // the event of the open being held
  bool released_ = false;
  std::thread watcher_;
};

}  // namespace kalmira::testing
