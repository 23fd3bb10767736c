// One HTTPS GET with the client's default behaviour: the response head first, then the body in
// pieces of at most 8,192 bytes, so that a caller never holds more than one piece. A stream reader
// pulls the pieces into its own buffer; a consumer that takes the whole body (the package download)
// gets them pushed straight from the client's buffer, which spares a copy and keeps the transfer
// running without a pause between pieces.
//
// Default behaviour: redirects followed up to 10 times; HTTPS only, for the link and every redirect
// target; server certificates and host names verified against the system's trusted authorities
// (plus an optional extra bundle); no header or user agent of our own, so the library's defaults
// (among them "Accept: */*") are what the server sees; no limit on the total transfer time, but a
// failure after 30 seconds without anything arriving while waiting for the head or the next piece.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/result.hpp"

namespace kalmira {

inline constexpr std::size_t kBodyPieceSize = 8192;

// Takes one piece of a body; a failure stops the transfer.
using BodyPieceConsumer = std::function<Status(std::span<const std::byte> piece)>;

struct HttpsOptions {
  // A PEM bundle trusted on top of the system's authorities; empty for none.
  std::string extra_ca_file;
  // How long to wait for the head or for the next piece of the body.
  std::chrono::milliseconds idle_limit = std::chrono::seconds(30);
};

class HttpsResponse {
 public:
  // Sends the request and waits for the head of the final response. Fails with the client's
  // message, " for url (<link>)" at its end, for connection, TLS, time-out and redirect failures,
  // and with the status text for statuses 400 to 599; nothing of the body has been read then.
  static Result<HttpsResponse> get(const std::string& link, const HttpsOptions& options);

  HttpsResponse(HttpsResponse&&) noexcept;
  HttpsResponse& operator=(HttpsResponse&&) noexcept;
  ~HttpsResponse();

  long status() const;

  // Fills the front of `buffer` with the next bytes of the body and gives their count; 0 once the
  // body is complete. A body that breaks off or stalls fails with the client's message.
  Result<std::size_t> read(std::span<std::byte> buffer);

  // Hands the rest of the body to `consume`, a piece of at most kBodyPieceSize bytes at a time,
  // straight from the client's receive buffer, until the body is complete: no copy, no pause of
  // the transfer between pieces. Fails with the first failure of `consume`, or with the client's
  // message when the body breaks off or stalls. The response is spent afterwards.
  Status receive_body(const BodyPieceConsumer& consume);

 private:
  struct Transfer;
  explicit HttpsResponse(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace kalmira
