// SHA-1, to check a downloaded package against the digest its catalogue entry publishes. The work
// is the TLS library's, which uses the processor's SHA instructions where there are some.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

struct evp_md_ctx_st;

namespace kalmira {

struct CryptoApi;

class Sha1 {
 public:
  // Fails when the library cannot be loaded or cannot set up a digest.
  static Result<Sha1> start();

  Sha1(Sha1&& other) noexcept;
  Sha1& operator=(Sha1&& other) noexcept;
  ~Sha1();

  void update(std::span<const std::byte> data);
  void update(std::string_view text) { update(std::as_bytes(std::span(text.data(), text.size()))); }
  // The digest as 40 lower-case hex digits; the object is spent afterwards.
  Result<std::string> finish_hex();

 private:
  Sha1(const CryptoApi& api, evp_md_ctx_st* context) : api_(&api), context_(context) {}

  const CryptoApi* api_;
  evp_md_ctx_st* context_;
  bool failed_ = false;  // an update the library refused
};

Result<std::string> sha1_hex(std::string_view text);

}  // namespace kalmira
