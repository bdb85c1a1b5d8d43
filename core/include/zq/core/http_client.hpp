#pragma once
// net::Session: the one HTTP client under every part of the application that
// talks to a server (sync, hosting listings, quota probes, the updater).
//
// Each caller keeps its own requests, replies and error texts; this layer
// owns the libcurl plumbing and the rules every exchange obeys:
//   - TLS peer and host verification always on; one optional extra root;
//   - only http and https, and plain http only to 127.0.0.1, ::1 and
//     localhost, for the first address and for every redirect;
//   - redirects are answers unless the request allows a few hops;
//   - connect, total, per-stage and stall time limits, a minimum rate;
//   - a body cap: reading stops before the body would pass it;
//   - the user's proxy variables, with loopback always reached directly;
//   - header lines kept in copies that are wiped when freed, never logged.
//
//   auto session = zq::net::Session::create();
//   std::string body;
//   auto reply = session->perform({.url = "https://example.org/x", .max_body = 1 << 20}, body);

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct curl_slist;

namespace zq::net {

inline constexpr std::string_view kUserAgent = "Torvanel/0.5.0";

enum class NetErrorKind : std::uint8_t {
  setup,               // libcurl could not be set up (out of memory, bad option)
  insecure_address,    // not https, nor plain http to this machine
  connect,             // name resolution or the TCP connection failed
  tls,                 // the TLS handshake or the certificate check failed
  timeout,             // a time limit passed
  stalled,             // no body bytes for longer than the stall limit
  too_slow,            // the body came slower than the minimum rate
  too_large,           // the body would pass the caller's cap
  redirect_refused,    // a redirect to an address the rules forbid
  too_many_redirects,  // more hops than the request allows
  cancelled,           // the caller's sink or cancel flag asked to stop
  other,               // anything else (the connection broke, a bad reply)
};

struct NetError {
  NetErrorKind kind = NetErrorKind::other;
  // libcurl's detailed text (its error buffer, else `summary`). It may name
  // the host; callers that must not show addresses check it themselves.
  std::string detail;
  // libcurl's generic text of the failure's code ("Timeout was reached").
  std::string summary;
  // The errno of the failed system call, 0 when none; `socket_call` tells
  // whether the failure itself was connecting, sending or receiving.
  long os_error = 0;
  bool socket_call = false;
  // The certificate check's X509 result when it refused the peer, else 0.
  long tls_verdict = 0;
  // The status of a reply whose headers were all in before the failure; 0
  // when none arrived.
  std::uint16_t status = 0;

  // The innermost cause: the system's text of a failed socket call, else
  // `detail`.
  std::string cause() const;
};

template <class T>
using NetResult = std::expected<T, NetError>;

// Appends `value` to `out` percent-encoded: every byte but the unreserved
// ones of RFC 3986 (letters, digits, '-', '.', '_', '~'), for a query value
// or a path segment.
void append_percent_encoded(std::string_view value, std::string& out);

// True when libcurl's URL parser reads a host of 127.0.0.1, [::1] or
// localhost (in any case) in `url`, after any user part.
[[nodiscard]] bool names_loopback(std::string_view url);
// True for https:// addresses and for http:// ones that name_loopback; the
// scheme in any case, the address parsed as libcurl parses it.
[[nodiscard]] bool secure_or_loopback(std::string_view url);

// Header lines for one request. libcurl keeps its own copies; they are
// wiped before being freed, since they may hold a token.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList();

  // Adds "name: value". False when out of memory.
  [[nodiscard]] bool add(std::string_view name, std::string_view value);
  // Adds a whole "Name: value" line. False when out of memory.
  [[nodiscard]] bool add_line(std::string_view line);

  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The time limits of one exchange (of each hop when redirects are followed).
struct Limits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{0};  // the whole exchange; 0: no limit
  // From the start until the final reply's headers, then from there to the
  // end of the body.
  std::optional<std::chrono::milliseconds> reply;
  std::optional<std::chrono::milliseconds> body;
  // The longest time without body bytes, counted from the start.
  std::optional<std::chrono::milliseconds> stall;
  // The slowest body accepted: fewer than `bytes` body bytes in a `window`
  // (windows follow one another from the final reply's headers on) ends the
  // exchange. Catches a server that trickles a byte now and then, which the
  // stall limit never sees.
  struct MinRate {
    std::uint64_t bytes = 0;
    std::chrono::milliseconds window{0};
  };
  std::optional<MinRate> min_rate;
};

struct SessionOptions {
  // One more trusted root certificate (PEM file), for a throwaway test CA.
  std::filesystem::path root_ca;
  // True: root_ca is trusted beside the system's roots; false: alone.
  bool keep_system_roots = true;
};

struct Request {
  std::string_view method = "GET";
  std::string_view url;
  const HeaderList* headers = nullptr;
  // Sent from the caller's buffer as it is (no copy, so secret bodies stay
  // in their wiped buffers).
  std::optional<std::span<const std::uint8_t>> body;
  Limits limits{};
  // Reading stops (too_large) before the body would grow past this; an
  // announced Content-Length above it is refused before any body byte.
  std::optional<std::size_t> max_body;
  // Redirects followed; 0: a 3xx is the answer. Bodies of followed 3xx
  // replies never reach the sink.
  int max_redirects = 0;
  // Plain http to this machine's own addresses; off: https only.
  bool loopback_http = true;
  // Set by another thread to end the exchange (cancelled) within about a
  // second, also while no byte arrives.
  const std::atomic<bool>* cancel = nullptr;
};

struct Reply {
  std::uint16_t status = 0;
};

// Receives the body as it arrives, with the announced length when the reply
// had one. Returning false stops the exchange (cancelled).
using Sink = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> announced)>;

// A connection cache (connections, DNS answers, TLS sessions) and the trust
// settings; copies share them. Safe to use from several threads at once.
class Session {
 public:
  [[nodiscard]] static NetResult<Session> create(const SessionOptions& options = {});

  // One exchange (and its redirects, when allowed), the body streamed to
  // `sink`. Blocking. The status is not judged here.
  [[nodiscard]] NetResult<Reply> perform(const Request& request, const Sink& sink) const;
  // The same with the body appended to `body`; on failure `body` holds what
  // arrived before it.
  [[nodiscard]] NetResult<Reply> perform(const Request& request, std::string& body) const;

 private:
  struct Shared;
  explicit Session(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace zq::net
