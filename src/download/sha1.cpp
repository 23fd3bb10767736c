/*
 * Wraps one digest context of the loaded crypto library: start sets it up, each update feeds it,
 * and finish_hex reads it out once. Exactly one object owns a context; a move hands it over and
 * leaves null behind, which the destructor and move assignment skip.
 */
#include "download/sha1.hpp"

#include <utility>

#include "download/crypto_library.hpp"

namespace kalmira {

Result<Sha1> Sha1::start() {
  auto api = crypto_api();
  if (!api) return fail(api.error());
  EVP_MD_CTX* context = (*api)->EVP_MD_CTX_new();
  if (context == nullptr) return fail("cannot set up a SHA-1 digest");
  // The object owns the context before the init call, so a failed init still frees it when digest
  // is destroyed.
  Sha1 digest(**api, context);
  if ((*api)->EVP_DigestInit_ex(context, (*api)->EVP_sha1(), nullptr) != 1) {
    return fail("cannot set up a SHA-1 digest");
  }
  return digest;
}

Sha1::Sha1(Sha1&& other) noexcept
    : api_(other.api_), context_(std::exchange(other.context_, nullptr)), failed_(other.failed_) {}

Sha1& Sha1::operator=(Sha1&& other) noexcept {
  if (this != &other) {
    if (context_ != nullptr) api_->EVP_MD_CTX_free(context_);
    api_ = other.api_;
    context_ = std::exchange(other.context_, nullptr);
    failed_ = other.failed_;
  }
  return *this;
}

Sha1::~Sha1() {
  if (context_ != nullptr) api_->EVP_MD_CTX_free(context_);
}

void Sha1::update(std::span<const std::byte> data) {
  // A refused update is remembered rather than reported, so finish_hex fails even if the final
  // step succeeds.
  if (api_->EVP_DigestUpdate(context_, data.data(), data.size()) != 1) failed_ = true;
}

Result<std::string> Sha1::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A SHA-1 digest is 20 bytes; any other length counts as failure.
  if (failed_ || api_->EVP_DigestFinal_ex(context_, digest, &length) != 1 || length != 20) {
    return fail("cannot compute a SHA-1 digest");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte gives two digits, high nibble first: 0x3c becomes "3c".
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

Result<std::string> sha1_hex(std::string_view text) {
  auto digest = Sha1::start();
  if (!digest) return fail(digest.error());
  digest->update(text);
  return digest->finish_hex();
}

}  // namespace kalmira
