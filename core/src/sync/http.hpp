#pragma once
// The HTTP layer under Client: one net::Session (its connection cache shared
// by every copy of a client) and the exchange as the client reads it.
// Blocking; redirects never followed; the reply and body limits per stage.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zq/core/http_client.hpp"
#include "zq/core/sync/client.hpp"

namespace zq::sync::detail {

// The shared part of a client and its copies.
struct Http {
  net::Session session;
  ClientOptions options;
};

// True when `url` parses and its host (as libcurl reads it, after any user
// part) is 127.0.0.1, ::1 or localhost.
bool names_this_machine(const std::string& url);

// Sets libcurl up and makes the shared cache. Network with libcurl's text
// when that fails.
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
SyncResult<Reply> perform(const Http& http, const Outgoing& out);

}  // namespace zq::sync::detail
