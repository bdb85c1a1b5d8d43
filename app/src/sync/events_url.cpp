/*
 * Splits a WebSocket address into TLS flag, host, port, Host header and request target by
 * narrowing views of the input, copying them into strings only once host and port have passed
 * their checks; a separate predicate tests header values byte by byte.
 */
#include "sync/events_url.hpp"

namespace zq::app::detail {

std::expected<EventsTarget, std::string> parse_events_url(std::string_view url) {
  EventsTarget t;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    t.tls = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return std::unexpected(std::string("事件通道地址不是 ws:// 或 wss://"));
  }
  const auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (path.find('#') != std::string_view::npos) path = path.substr(0, path.find('#'));
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return std::unexpected(std::string("事件通道地址的主机部分无效"));
  std::string_view host = authority, port;
  // An IPv6 literal has colons of its own, so the port is sought only after the bracket:
  // "[::1]:8080" gives "::1" and "8080".
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("事件通道地址的主机部分无效"));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(std::string("事件通道地址的主机部分无效"));
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(std::string("事件通道地址的主机部分无效"));
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and refused.
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::unexpected(std::string("事件通道地址的主机部分无效"));
  if (port.size() > 5 || (!port.empty() && port.find_first_not_of("0123456789") != std::string_view::npos))
    return std::unexpected(std::string("事件通道地址的端口无效"));
  t.host = std::string(host);
  t.port = port.empty() ? (t.tls ? "443" : "80") : std::string(port);
  t.host_header = std::string(authority);
  t.target = path.empty() ? "/" : std::string(path);
  // A query directly after the host still needs a root path: "?x=1" becomes "/?x=1".
  if (path.starts_with('?')) t.target = "/" + t.target;
  for (char c : t.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::unexpected(std::string("事件通道地址的路径无效"));
  return t;
}

bool valid_header_value(std::string_view value) noexcept {
  // CR and LF are refused, so a value cannot end its header line early; an empty value passes.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace zq::app::detail
