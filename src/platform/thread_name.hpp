// Names a thread as process listings and debuggers show it. Linux names any thread of the process;
// macOS only the calling one, so there a thread names itself (name_this_thread) or stays unnamed.
#pragma once

#include <pthread.h>

namespace kalmira {

inline void name_thread([[maybe_unused]] pthread_t thread, [[maybe_unused]] const char* name) {
#if defined(__linux__)
  ::pthread_setname_np(thread, name);
#endif
}

inline void name_this_thread(const char* name) {
#if defined(__APPLE__)
  ::pthread_setname_np(name);
#else
  name_thread(::pthread_self(), name);
#endif
}

}  // namespace kalmira
