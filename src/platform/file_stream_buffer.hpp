// A read-only stream buffer over an open file, so that a stream reader (the JSON parser) pulls a
// file piece by piece and never holds it whole.
#pragma once

#include <array>
#include <streambuf>
#include <string>
#include <utility>

#include "platform/fd.hpp"

namespace kalmira {

class FileStreamBuffer final : public std::streambuf {
 public:
  explicit FileStreamBuffer(UniqueFd file) : file_(std::move(file)) {}

  // The read failure that ended the stream early; empty when the file ended normally.
  const std::string& failure() const { return failure_; }

 protected:
  int_type underflow() override;

 private:
  UniqueFd file_;
  std::array<char, 16 * 1024> piece_{};
  std::string failure_;
};

}  // namespace kalmira
