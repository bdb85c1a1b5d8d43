#pragma once
// The quota probe entry points: how much of one AI subscription's quota is
// used, asked of one provider with one credential.
//
//   auto snapshot = zq::quota::fetch(ProviderId::Claude, Credential{LocalSource::ClaudeCode}, false);
//
// Blocking: a probe runs to its end on the calling thread (the local login read
// plus at most `Limits::probe` of HTTP) and keeps nothing afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <zq/core/secret_bytes.hpp>
#include <zq/quota/error.hpp>
#include <zq/quota/http.hpp>
#include <zq/quota/local.hpp>
#include <zq/quota/model.hpp>

namespace zq::quota {

// An API key from an API-key item, with the item's catalogue variant and base URL.
struct KeyCredential {
  core::SecretBytes key;
  std::optional<std::string> variant;
  std::optional<std::string> base_url;
};

// Borrow a coding tool's local login, or use an API key.
using Credential = std::variant<LocalSource, KeyCredential>;

// The origins ("https://host" or, for tests, "http://127.0.0.1:PORT") the
// probes talk to. The application always uses `builtin()`.
struct Hosts {
  std::string anthropic = "https://api.anthropic.com";
  std::string chatgpt = "https://chatgpt.com";
  std::string opencode = "https://opencode.ai";
  std::string deepseek = "https://api.deepseek.com";
  std::string kimi_code_cn = "https://api.kimi.com";    // domestic Kimi Code API
  std::string kimi_code_intl = "https://api.kimi.ai";   // overseas Kimi Code API
  std::string glm_cn = "https://open.bigmodel.cn";      // mainland open platform
  std::string glm_intl = "https://api.z.ai";            // international platform

  static Hosts builtin() { return {}; }
  // Every provider at one origin (the loopback stand-in).
  static Hosts all_at(const std::string& origin) {
    return {origin, origin, origin, origin, origin, origin, origin, origin};
  }
};

struct ProbeOptions {
  Hosts hosts = Hosts::builtin();
  http::ClientSettings client;
};

// Wall-clock milliseconds since the epoch; 0 before it.
std::int64_t now_ms() noexcept;

// One probe: the snapshot (windows finished, `fetched_at` stamped) or the error.
ProbeResult<Snapshot> fetch(ProviderId provider, const Credential& credential, bool interactive,
                            const ProbeOptions& options = {});

// The same, with a trace of every reply received when `trace` is on.
std::pair<ProbeResult<Snapshot>, std::vector<http::Trace>> fetch_traced(ProviderId provider,
                                                                       const Credential& credential,
                                                                       bool interactive, bool trace,
                                                                       const ProbeOptions& options = {});

}  // namespace zq::quota
