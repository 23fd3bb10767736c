// The two kinds of thread the shell starts: a detached one that nobody waits for, and a short-lived
// one with a chosen stack size whose end the caller waits for.
#pragma once

#include <cstddef>
#include <functional>

#include "common/result.hpp"

namespace kalmira {

// Starts `body` on a new, unnamed, detached thread with a stack of `stack_bytes`. Fails with the
// system's error text when no thread can be created.
Status spawn_detached(std::size_t stack_bytes, std::function<void()> body);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end.
Status run_on_thread_and_wait(std::size_t stack_bytes, std::function<void()> body);

}  // namespace kalmira
