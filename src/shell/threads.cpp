/*
 * Starts POSIX threads with a chosen stack size. The body is moved to the heap and its pointer is
 * passed through pthread_create; the new thread owns it and frees it when the body returns. The
 * two public calls differ only in detaching or joining the thread after it starts.
 */
#include "shell/threads.hpp"

#include <pthread.h>

#include <memory>

#include "platform/os_error.hpp"

namespace kalmira {

namespace {

void* run_body(void* argument) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

class ThreadAttributes {
 public:
  // A failed init is remembered, so the attributes are never destroyed, and set_stack_size reports
  // that failure instead of using them.
  ThreadAttributes() { error_ = ::pthread_attr_init(&attributes_); }
  ~ThreadAttributes() {
    if (error_ == 0) ::pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  int set_stack_size(std::size_t bytes) {
    return error_ != 0 ? error_ : ::pthread_attr_setstacksize(&attributes_, bytes);
  }
  const pthread_attr_t* get() const { return &attributes_; }

 private:
  pthread_attr_t attributes_{};
  int error_ = 0;
};

Result<pthread_t> start(const pthread_attr_t* attributes, std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread{};
  // On failure `owned` still holds the body and frees it; ownership passes only once the thread
  // exists.
  if (const int error = ::pthread_create(&thread, attributes, run_body, owned.get())) return fail_errno(error);
  (void)owned.release();  // the thread owns it now
  return thread;
}

}  // namespace

Status spawn_detached(std::size_t stack_bytes, std::function<void()> body) {
  ThreadAttributes attributes;
  if (const int error = attributes.set_stack_size(stack_bytes)) return fail_errno(error);
  auto thread = start(attributes.get(), std::move(body));
  if (!thread) return fail(thread.error());
  ::pthread_detach(*thread);
  return {};
}

Status run_on_thread_and_wait(std::size_t stack_bytes, std::function<void()> body) {
  ThreadAttributes attributes;
  if (const int error = attributes.set_stack_size(stack_bytes)) return fail_errno(error);
  auto thread = start(attributes.get(), std::move(body));
  if (!thread) return fail(thread.error());
  ::pthread_join(*thread, nullptr);
  return {};
}

}  // namespace kalmira
