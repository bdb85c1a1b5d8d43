#pragma once
// The HTTP layer under Client: libcurl easy handles, one per exchange, whose
// connections, DNS answers and TLS sessions live in one share handle that
// every copy of a client uses. Blocking; no signals; redirects never
// followed; the reply and body limits enforced by a progress callback.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zq/core/sync/client.hpp"

namespace zq::sync::detail {

// The shared part of a client and its copies.
struct Http {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // one per kind of shared data
  ClientOptions options;

  Http() = default;
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;
  ~Http() {
    if (share) curl_share_cleanup(share);
  }
};

// True when `url` parses and its host (as libcurl reads it, after any user
// part) is 127.0.0.1, ::1 or localhost.
bool names_this_machine(const std::string& url);

// Sets libcurl up (once per process) and makes the shared cache. Network
// with libcurl's text when that fails.
SyncResult<std::shared_ptr<Http>> make_http(const ClientOptions& options);

// What one exchange sends. Pointers stay owned by the caller for the call.
struct Outgoing {
  Method method = Method::Get;
  const std::string* url = nullptr;
  std::vector<const char*> header_lines;  // "Name: value", NUL-terminated
  bool has_body = false;
  std::span<const std::uint8_t> body;
  std::optional<std::chrono::milliseconds> stage_limit;  // replaces reply and body limits
  // Reading stops (the exchange fails) once the body would grow past this.
  std::optional<std::size_t> max_body;
};

// A body that did not arrive whole after the reply's headers did.
struct BodyFailure {
  std::string cause;    // the innermost cause (OS or TLS text)
  std::string summary;  // the HTTP layer's short description
};

struct Reply {
  std::uint16_t status = 0;
  std::vector<std::uint8_t> body;
  std::optional<BodyFailure> body_failure;
  bool over_limit = false;  // the body passed Outgoing::max_body; `body` is cut short
};

// One exchange. No reply at all (name resolution, connection, TLS, a
// timeout before the headers, sending) gives Network with the innermost
// cause of the failure.
SyncResult<Reply> perform(Http& http, const Outgoing& out);

}  // namespace zq::sync::detail
