#pragma once
// The six quota providers and the one error a quota probe can report.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zq::quota {

// The quota providers, in their fixed order.
enum class ProviderId : std::uint8_t { Claude, Codex, OpenCode, Kimi, Zhipu, DeepSeek };

// Trims Unicode white space, folds ASCII capitals and compares with the six
// ids ("claude", "codex", "opencode", "kimi", "zhipu", "deepseek").
std::optional<ProviderId> parse_provider(std::string_view text);
// The id text ("claude", ...).
std::string_view provider_id(ProviderId provider) noexcept;
// The name used inside error messages ("Claude", "ChatGPT / Codex", ...).
std::string_view provider_display_name(ProviderId provider) noexcept;

// The failure of a probe or of reading a coding tool's local login.
struct ProbeError {
  enum class Kind : std::uint8_t {
    Missing,        // wrong credential kind, empty key, refused key variant, no local login
    Rejected,       // HTTP 401/403 or a provider-level refusal
    Expired,        // the local login's token has expired
    Authorization,  // the local login store needs the user's permission
    Network,        // no connection, time-out, client set-up failure
    Upstream,       // any other HTTP status, or a provider error code (`status`)
    Decoding,       // a reply that is not JSON or holds no usable window
  };

  Kind kind = Kind::Network;
  std::uint16_t status = 0;  // Upstream only
  std::string message;

  static ProbeError missing(std::string m) { return {Kind::Missing, 0, std::move(m)}; }
  static ProbeError rejected(std::string m) { return {Kind::Rejected, 0, std::move(m)}; }
  static ProbeError expired(std::string m) { return {Kind::Expired, 0, std::move(m)}; }
  static ProbeError authorization(std::string m) { return {Kind::Authorization, 0, std::move(m)}; }
  static ProbeError network(std::string m) { return {Kind::Network, 0, std::move(m)}; }
  static ProbeError upstream(std::uint16_t s, std::string m) { return {Kind::Upstream, s, std::move(m)}; }
  static ProbeError decoding(std::string m) { return {Kind::Decoding, 0, std::move(m)}; }

  // The text shown to the user: the message itself for the first four kinds,
  // "连不上服务：{}", "服务返回错误 {}：{}" and "无法解析返回的数据：{}" for the others.
  std::string display() const;
  // The kind's lower-case name ("missing" ... "decoding").
  std::string_view kind_name() const noexcept;

  friend bool operator==(const ProbeError&, const ProbeError&) = default;
};

template <class T>
using ProbeResult = std::expected<T, ProbeError>;

}  // namespace zq::quota
