// One fuzz input for the Deflate64 decoder, decoded twice: once through small pieces of input and
// output chosen by the input's first two bytes, once in a single call. Shared by the fuzz target
// and the test that replays its corpus.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kalmira::fuzzing {

// Input layout: byte 0 picks the input piece size, byte 1 the output piece size, the rest is the
// stream. Output is bounded (a few MiB at most, less with tiny pieces). Returns a description of
// a broken promise (more output than asked, more input than given, a call without progress, or
// a piecewise result that differs from the whole one), empty when there is none.
std::string check_deflate64(std::span<const std::uint8_t> input);

}  // namespace kalmira::fuzzing
