#pragma once

#include <cerrno>

namespace kalmira {

// Repeats a system call for as long as a signal interrupts it (it gives a negative result with
// errno EINTR) and gives its last result.
template <class Call>
auto retry_on_interrupt(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

}  // namespace kalmira
