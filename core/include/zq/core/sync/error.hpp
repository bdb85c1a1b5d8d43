#pragma once
// SyncError: the one error of the sync client, the registration and login
// flows and the sync cycle.

#include <cstdint>
#include <expected>
#include <string>

#include <zq/core/vault_error.hpp>

namespace zq::sync {

struct SyncError {
  enum class Kind : std::uint8_t {
    Network,       // the server was not reached or its reply not understood; `text` says why
    Api,           // an error answer of the server (or a refusal in the server's terms)
    Rollback,      // the server's head revision is older than what this vault took in
    VaultFailure,  // a vault or database step failed, in `vault`
    BadReply,      // the server answered, but wrongly (bad JSON, wrong types, a revision
                   // out of range, an oversize body); `text` says what
  };

  Kind kind = Kind::Network;
  std::string text;     // Network, BadReply
  std::string code;     // Api
  std::string api_message;  // Api
  std::uint16_t status = 0;  // Api: the HTTP status
  vault::VaultError vault{};  // VaultFailure

  static SyncError Network(std::string text) { return {.kind = Kind::Network, .text = std::move(text)}; }
  static SyncError Api(std::string code, std::string message, std::uint16_t status) {
    return {.kind = Kind::Api, .code = std::move(code), .api_message = std::move(message), .status = status};
  }
  static SyncError BadReply(std::string text) { return {.kind = Kind::BadReply, .text = std::move(text)}; }
  static SyncError Rollback() { return {.kind = Kind::Rollback}; }
  static SyncError VaultFailure(vault::VaultError e) {
    return {.kind = Kind::VaultFailure, .vault = std::move(e)};
  }

  // The text the user reads: "连不上服务器：{text}", the server's message
  // alone, the fixed rollback text, the vault error's own text, or the
  // text of a wrong answer alone.
  std::string message() const;

  friend bool operator==(const SyncError&, const SyncError&) = default;
};

template <class T>
using SyncResult = std::expected<T, SyncError>;

}  // namespace zq::sync
