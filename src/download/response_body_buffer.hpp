// A stream buffer over a response body, so that a stream reader (the JSON parser) pulls the body
// piece by piece and the body is never held whole.
#pragma once

#include <array>
#include <span>
#include <streambuf>
#include <string>

#include "download/https_client.hpp"

namespace kalmira {

class ResponseBodyBuffer final : public std::streambuf {
 public:
  explicit ResponseBodyBuffer(HttpsResponse& response) : response_(response) {}

  // The read failure that ended the stream early; empty when the body ended normally.
  const std::string& failure() const { return failure_; }

 protected:
  int_type underflow() override;

 private:
  HttpsResponse& response_;
  std::array<char, kBodyPieceSize> piece_{};
  std::string failure_;
};

}  // namespace kalmira
