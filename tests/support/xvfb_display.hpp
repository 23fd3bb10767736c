#pragma once

#include <sys/types.h>

#include <string>

namespace kalmira::testing {

// Xvfb on a display number it picks itself (-displayfd); stopped and reaped at the end.
class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ready() const { return !name_.empty(); }
  const std::string& name() const { return name_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace kalmira::testing
