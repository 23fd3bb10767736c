// One fuzz input for the Deflate64 decoder, decoded twice: once through small pieces of input and
// output chosen by the input's first two bytes, once in a single call. Shared by the fuzz target
// and the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kalmira::fuzzing {

class Deflate64Check {
 public:
  Deflate64Check();

  // Input layout: byte 0 picks the input piece size, byte 1 the output piece size, the rest is
  // the stream. Output is bounded (1 MiB at most, less with tiny pieces). Returns a description
  // of a broken promise (more output than asked, more input than given, a call without progress,
  // or a piecewise result that differs from the whole one), empty when there is none.
  std::string check(std::span<const std::uint8_t> input);

 private:
  struct Outcome {
    std::size_t produced = 0;
    bool failed = false;
    bool finished = false;
    std::string broken;  // a broken promise, if any
  };
  static Outcome decode(std::span<const std::byte> stream, std::size_t input_piece, std::size_t output_piece,
                        std::span<std::byte> output);

  // Reused between inputs: fresh megabytes for every input would cost more than the decoding.
  std::vector<std::byte> pieces_output_;
  std::vector<std::byte> whole_output_;
};

}  // namespace kalmira::fuzzing
