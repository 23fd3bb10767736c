// Loads a shared library on first use and resolves a named list of its symbols, so that the warm
// start never pays for libraries only the window path needs (GTK, WebKitGTK, libcurl, libarchive).
//
// A module declares its table of entry points with the list macro and defines its loader in one line:
//
//   #define CURL_SYMBOLS(X) X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_cleanup)
//   struct CurlApi { CURL_SYMBOLS(KALMIRA_SYMBOL_FIELD) };
//
//   KALMIRA_DEFINE_LOADER(load_curl, CurlApi, CURL_SYMBOLS, "libcurl.so.4", "libcurl.4.dylib")
//
// Libraries stay loaded for the life of the process: GUI and TLS libraries cannot be unloaded
// safely, and loading again is only a reference count.
#pragma once

#include <initializer_list>
#include <string>

#include "common/result.hpp"

namespace kalmira {

class LazyLibrary {
 public:
  // Tries each file name in order; the failure names every candidate and the loader's reason.
  static Result<LazyLibrary> open(std::initializer_list<const char*> candidates);

  const std::string& name() const { return name_; }

  // The address of `symbol`, or a failure naming the library and the symbol.
  Result<void*> symbol(const char* symbol) const;

  template <class Function>
  Status resolve(const char* symbol_name, Function*& slot) const {
    auto address = symbol(symbol_name);
    if (!address) return fail(address.error());
    slot = reinterpret_cast<Function*>(*address);
    return {};
  }

 private:
  LazyLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* handle_;
  std::string name_;
};

}  // namespace kalmira

// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is a declarator here, not an expression.
#define KALMIRA_SYMBOL_FIELD(name) decltype(&::name) name = nullptr;

// Expands, per symbol, to a resolve into `api.<name>` from the LazyLibrary `library` (both locals of
// the enclosing function), returning the failure from that function when the symbol is missing.
#define KALMIRA_RESOLVE_SYMBOL(name) \
  if (auto resolved_ = library.resolve(#name, api.name); !resolved_) return ::kalmira::fail(resolved_.error());

// Defines `Result<Api> name()`: opens the first of the candidate files that loads and resolves every
// symbol of the list into a new `Api`.
#define KALMIRA_DEFINE_LOADER(name, Api, SYMBOLS, ...)         \
  ::kalmira::Result<Api> name() {                              \
    auto opened = ::kalmira::LazyLibrary::open({__VA_ARGS__}); \
    if (!opened) return ::kalmira::fail(opened.error());       \
    const ::kalmira::LazyLibrary& library = *opened;           \
    Api api;                                                   \
    SYMBOLS(KALMIRA_RESOLVE_SYMBOL)                            \
    return api;                                                \
  }
