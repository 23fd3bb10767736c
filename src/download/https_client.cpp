#include "download/https_client.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/ascii.hpp"
#include "download/curl_library.hpp"
#include "download/http_status.hpp"
#include "platform/file_io.hpp"

namespace kalmira {

namespace {

using Clock = std::chrono::steady_clock;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

std::string describe(std::chrono::milliseconds span) {
  if (span.count() % 1000 != 0) return std::to_string(span.count()) + " milliseconds";
  return std::to_string(span.count() / 1000) + (span.count() == 1000 ? " second" : " seconds");
}

}  // namespace

// The state shared with libcurl's callbacks; it stays at one address for the life of the handles.
struct HttpsResponse::Transfer {
  Transfer(const CurlApi& api, std::string link, std::chrono::milliseconds idle_limit)
      : curl(api), link(std::move(link)), idle_limit(idle_limit) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (attached) curl.curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl.curl_easy_cleanup(easy);
    if (multi != nullptr) curl.curl_multi_cleanup(multi);
  }

  const CurlApi& curl;
  const std::string link;
  const std::chrono::milliseconds idle_limit;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  bool attached = false;
  char error[CURL_ERROR_SIZE] = {};

  // Set while receive_body runs: every piece goes straight to it, and the first failure it gives
  // ends the transfer.
  const BodyPieceConsumer* consumer = nullptr;
  std::string consumer_failure;

  // Where the read in progress wants its bytes; null between reads.
  std::byte* destination = nullptr;
  std::size_t room = 0;
  std::size_t delivered = 0;
  // Pieces kept for the next reads: those that arrived between reads, or the rest of a piece larger
  // than the caller's buffer, up to a few pieces' worth. A piece that would go past that pauses the
  // transfer, and libcurl keeps it until a read resumes it. Keeping a few rather than one spares a
  // pause and resume per piece, which costs more than the copy.
  static constexpr std::size_t kKeepLimit = 64 * 1024;
  std::vector<std::byte> kept;
  std::size_t kept_start = 0;
  bool paused = false;

  bool keeping() const { return kept_start < kept.size(); }
  bool can_keep(std::size_t length) const { return kept.size() + length <= std::max(kKeepLimit, length); }
  void keep(const std::byte* data, std::size_t length) { kept.insert(kept.end(), data, data + length); }
  void take_kept(std::byte* destination, std::size_t count) {
    std::memcpy(destination, kept.data() + kept_start, count);
    kept_start += count;
    if (kept_start == kept.size()) kept.clear(), kept_start = 0;
  }

  bool location_seen = false;  // in the head being received
  bool head_complete = false;  // of the final response
  bool finished = false;
  CURLcode outcome = CURLE_OK;
  std::string failure;  // once set, every later read gives it
  Clock::time_point last_activity = Clock::now();

  std::string for_url(const std::string& description) const { return description + " for url (" + link + ")"; }

  std::string outcome_text() const {
    return for_url(error[0] != '\0' ? std::string(error) : std::string(curl.curl_easy_strerror(outcome)));
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context) {
    auto& self = *static_cast<Transfer*>(context);
    const std::string_view line(data, size * count);
    self.last_activity = Clock::now();
    if (line.starts_with("HTTP/")) {
      self.location_seen = false;
    } else if (starts_with_ignoring_case(line, "location:")) {
      self.location_seen = true;
    } else if (line == "\r\n" || line == "\n") {
      // The end of a head: final unless interim or a redirect that will be followed. Without a
      // status yet it is not the server's head; the body or the end of the transfer will tell.
      long status = 0;
      self.curl.curl_easy_getinfo(self.easy, CURLINFO_RESPONSE_CODE, &status);
      const bool redirect = status >= 300 && status < 400 && self.location_seen;
      if (status >= 200 && !redirect) self.head_complete = true;
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context) {
    auto& self = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    if (length == 0) return 0;
    self.head_complete = true;
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    if (self.consumer != nullptr) {
      // Returning less than `length` makes libcurl end the transfer with a write error.
      if (!self.hand_over(bytes, length)) return 0;
      self.last_activity = Clock::now();  // after the consumer: its own time is no stall
      return length;
    }
    self.last_activity = Clock::now();
    if (self.destination == nullptr) {
      if (!self.can_keep(length)) {
        self.paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      self.keep(bytes, length);
      return length;
    }
    const std::size_t taken = std::min(length, self.room);
    std::memcpy(self.destination, bytes, taken);
    self.delivered = taken;
    self.destination = nullptr;
    if (taken < length) self.keep(bytes + taken, length - taken);
    return length;
  }

  // Gives `length` bytes to the consumer in pieces of at most kBodyPieceSize (libcurl's buffer is
  // that size, so this is one piece but for a body that was held while paused).
  bool hand_over(const std::byte* bytes, std::size_t length) {
    for (std::size_t at = 0; at < length; at += kBodyPieceSize) {
      const std::size_t piece = std::min(kBodyPieceSize, length - at);
      if (auto consumed = (*consumer)(std::span(bytes + at, piece)); !consumed) {
        consumer_failure = std::move(consumed.error());
        return false;
      }
    }
    return true;
  }

  Status configure(const HttpsOptions& options) {
    const auto set = [&](CURLoption option, auto value) -> Status {
      if (const CURLcode code = curl.curl_easy_setopt(easy, option, value); code != CURLE_OK) {
        return fail(std::string("cannot set up the HTTPS client: ") + curl.curl_easy_strerror(code));
      }
      return {};
    };
    for (const Status& step : {
             set(CURLOPT_ERRORBUFFER, error),
             set(CURLOPT_URL, link.c_str()),
             set(CURLOPT_HTTPGET, 1L),
             set(CURLOPT_PROTOCOLS_STR, "https"),
             set(CURLOPT_REDIR_PROTOCOLS_STR, "https"),
             set(CURLOPT_FOLLOWLOCATION, 1L),
             set(CURLOPT_MAXREDIRS, 10L),
             set(CURLOPT_SSL_VERIFYPEER, 1L),
             set(CURLOPT_SSL_VERIFYHOST, 2L),
             set(CURLOPT_BUFFERSIZE, static_cast<long>(kBodyPieceSize)),
             set(CURLOPT_NOSIGNAL, 1L),                  // worker threads: no SIGALRM for name look-ups
             set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),  // a proxy's tunnel answer is not the head
             set(CURLOPT_HEADERFUNCTION, &Transfer::on_header),
             set(CURLOPT_HEADERDATA, static_cast<void*>(this)),
             set(CURLOPT_WRITEFUNCTION, &Transfer::on_body),
             set(CURLOPT_WRITEDATA, static_cast<void*>(this)),
         }) {
      if (!step) return step;
    }
    if (!options.extra_ca_file.empty()) {
      // A CA file option would replace the system's bundle; hand over both together instead.
      auto extra = read_file(options.extra_ca_file);
      if (!extra) return fail("cannot read the trusted CA file " + options.extra_ca_file + ": " + extra.error());
      std::string bundle;
      char* system_bundle = nullptr;
      if (curl.curl_easy_getinfo(easy, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle != nullptr &&
          *system_bundle != '\0') {
        if (auto text = read_file(system_bundle)) bundle = std::move(*text);
      }
      bundle += '\n';
      bundle += *extra;
      curl_blob blob{.data = bundle.data(), .len = bundle.size(), .flags = CURL_BLOB_COPY};
      if (auto step = set(CURLOPT_CAINFO_BLOB, &blob); !step) return step;
    }
    return {};
  }

  void collect_outcome() {
    int queued = 0;
    while (CURLMsg* message = curl.curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        finished = true;
        outcome = message->data.result;
      }
    }
  }

  // Drives the transfer until `satisfied` holds or it ends, failing when nothing arrives within
  // the idle limit.
  template <class Condition>
  Status pump(const Condition& satisfied) {
    for (;;) {
      int running = 0;
      if (const CURLMcode code = curl.curl_multi_perform(multi, &running); code != CURLM_OK) {
        return fail(for_url(curl.curl_multi_strerror(code)));
      }
      collect_outcome();
      if (satisfied() || finished) return {};
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_activity);
      if (idle >= idle_limit) {
        return fail(for_url("Timeout was reached: nothing received for " + describe(idle_limit)));
      }
      const auto wait = std::clamp<std::chrono::milliseconds::rep>((idle_limit - idle).count(), 1, 1000);
      if (const CURLMcode code = curl.curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
          code != CURLM_OK) {
        return fail(for_url(curl.curl_multi_strerror(code)));
      }
    }
  }
};

HttpsResponse::HttpsResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpsResponse::HttpsResponse(HttpsResponse&&) noexcept = default;
HttpsResponse& HttpsResponse::operator=(HttpsResponse&&) noexcept = default;
HttpsResponse::~HttpsResponse() = default;

Result<HttpsResponse> HttpsResponse::get(const std::string& link, const HttpsOptions& options) {
  auto api = curl_api();
  if (!api) return fail(api.error());
  auto transfer = std::make_unique<Transfer>(**api, link, options.idle_limit);
  Transfer& t = *transfer;
  t.easy = t.curl.curl_easy_init();
  t.multi = t.curl.curl_multi_init();
  if (t.easy == nullptr || t.multi == nullptr) return fail("cannot create the HTTPS client");
  if (auto configured = t.configure(options); !configured) return fail(configured.error());
  if (const CURLMcode code = t.curl.curl_multi_add_handle(t.multi, t.easy); code != CURLM_OK) {
    return fail(std::string("cannot create the HTTPS client: ") + t.curl.curl_multi_strerror(code));
  }
  t.attached = true;

  t.last_activity = Clock::now();
  if (auto pumped = t.pump([&] { return t.head_complete; }); !pumped) return fail(pumped.error());
  if (!t.head_complete) {
    if (t.outcome != CURLE_OK) return fail(t.outcome_text());
    t.head_complete = true;  // complete without a body
  }
  HttpsResponse response(std::move(transfer));
  if (const long status = response.status(); is_error_status(status)) return fail(status_failure(status, link));
  return response;
}

long HttpsResponse::status() const {
  long status = 0;
  transfer_->curl.curl_easy_getinfo(transfer_->easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

Result<std::size_t> HttpsResponse::read(std::span<std::byte> buffer) {
  Transfer& t = *transfer_;
  if (!t.failure.empty()) return fail(t.failure);
  if (buffer.empty()) return 0;
  if (t.keeping()) {
    // Kept bytes go out a piece at a time, as they would have come from the network.
    const std::size_t count = std::min({buffer.size(), t.kept.size() - t.kept_start, kBodyPieceSize});
    t.take_kept(buffer.data(), count);
    return count;
  }
  if (t.finished && !t.paused) {
    if (t.outcome == CURLE_OK) return 0;
    return fail(t.failure = t.outcome_text());
  }

  t.destination = buffer.data();
  t.room = buffer.size();
  t.delivered = 0;
  t.last_activity = Clock::now();
  if (t.paused) {
    t.paused = false;
    // Hands the held piece to the write callback, possibly right here.
    if (const CURLcode code = t.curl.curl_easy_pause(t.easy, CURLPAUSE_CONT); code != CURLE_OK) {
      t.destination = nullptr;
      return fail(t.failure = t.for_url(t.curl.curl_easy_strerror(code)));
    }
  }
  if (t.delivered == 0) {
    if (auto pumped = t.pump([&] { return t.delivered > 0; }); !pumped) {
      t.destination = nullptr;
      return fail(t.failure = pumped.error());
    }
  }
  t.destination = nullptr;
  if (t.delivered > 0) return t.delivered;
  if (t.outcome == CURLE_OK) return 0;
  return fail(t.failure = t.outcome_text());
}

Status HttpsResponse::receive_body(const BodyPieceConsumer& consume) {
  Transfer& t = *transfer_;
  if (!t.failure.empty()) return fail(t.failure);
  // Bytes that came with the head were kept for reading; they go first.
  if (t.keeping()) {
    t.consumer = &consume;
    const bool consumed = t.hand_over(t.kept.data() + t.kept_start, t.kept.size() - t.kept_start);
    t.consumer = nullptr;
    t.kept = {};
    t.kept_start = 0;
    if (!consumed) return fail(t.failure = t.consumer_failure);
  }
  if (t.finished && !t.paused) {
    if (t.outcome == CURLE_OK) return {};
    return fail(t.failure = t.outcome_text());
  }

  t.consumer = &consume;
  t.last_activity = Clock::now();
  Status pumped;
  if (t.paused) {
    t.paused = false;
    // Hands the held piece to the write callback, and so to the consumer, right here.
    if (const CURLcode code = t.curl.curl_easy_pause(t.easy, CURLPAUSE_CONT); code != CURLE_OK) {
      pumped = fail(t.for_url(t.curl.curl_easy_strerror(code)));
    }
  }
  if (pumped && t.consumer_failure.empty()) pumped = t.pump([] { return false; });
  t.consumer = nullptr;
  if (!t.consumer_failure.empty()) return fail(t.failure = t.consumer_failure);
  if (!pumped) return fail(t.failure = pumped.error());
  if (t.outcome == CURLE_OK) return {};
  return fail(t.failure = t.outcome_text());
}

}  // namespace kalmira
