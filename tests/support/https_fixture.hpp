// Runs tests/fixtures/https_server.py for the life of the object: a loopback HTTPS server with a
// throwaway CA made at start, serving the routes given as JSON (the script's header explains them).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"

namespace kalmira::testing {

class HttpsFixture {
 public:
  // `routes_json` is the text of the routes object; `root` serves files for paths without a route.
  explicit HttpsFixture(const std::string& routes_json, const std::string& root = "");
  ~HttpsFixture();
  HttpsFixture(const HttpsFixture&) = delete;
  HttpsFixture& operator=(const HttpsFixture&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;
  // The CA that signed the server's certificate, to trust on top of the system's.
  std::string ca_file() const { return folder_ / "certs/ca.pem"; }
  // One JSON line per request received: method, path and headers.
  std::vector<std::string> request_log() const;

 private:
  TempDir folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs tests/fixtures/connect_proxy.py for the life of the object: a loopback HTTP proxy that
// tunnels CONNECT requests and records their targets.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // One "host:port" a line for every tunnel asked for.
  std::vector<std::string> tunnels() const;

 private:
  TempDir folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kalmira::testing
