#pragma once
// The parts of a ws:// or wss:// address the WebSocket handshake needs.

#include <expected>
#include <string>
#include <string_view>

namespace zq::app::detail {

struct EventsTarget {
  bool tls = false;
  std::string host;         // without brackets for an IPv6 literal
  std::string port;         // "80"/"443" when the address names none
  std::string host_header;  // the Host header: host, with ":port" when given
  std::string target;       // path and query, starting with "/"
};

// Fails with a text for the log (never containing anything secret).
std::expected<EventsTarget, std::string> parse_events_url(std::string_view url);

// Whether `value` may stand in an HTTP header: no byte below 0x20 except
// tab, and no 0x7F.
bool valid_header_value(std::string_view value) noexcept;

}  // namespace zq::app::detail
