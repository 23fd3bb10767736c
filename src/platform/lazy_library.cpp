/*
 * Wraps dlopen and dlsym: open keeps the first candidate that loads and otherwise joins every
 * loader message into the failure.
 */
#include "platform/lazy_library.hpp"

#include <dlfcn.h>

namespace kalmira {

Result<LazyLibrary> LazyLibrary::open(std::initializer_list<const char*> candidates) {
  std::string reasons;
  for (const char* candidate : candidates) {
    if (void* handle = ::dlopen(candidate, RTLD_NOW | RTLD_LOCAL)) return LazyLibrary(handle, candidate);
    const char* reason = ::dlerror();
    if (!reasons.empty()) reasons += "; ";
    // With no message from the loader, the candidate's own name stands in its place.
    reasons += reason != nullptr ? reason : candidate;
  }
  return fail("cannot load library: " + reasons);
}

Result<void*> LazyLibrary::symbol(const char* symbol) const {
  ::dlerror();
  void* address = ::dlsym(handle_, symbol);
  if (address == nullptr) return fail("symbol " + std::string(symbol) + " missing from " + name_);
  return address;
}

}  // namespace kalmira
