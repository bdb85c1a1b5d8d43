#pragma once
// The local logins of the AI coding tools Claude Code, Codex CLI and Kimi Code
// CLI: where each keeps its login, how it is read (files only — nothing is
// ever written), how a login state is decided without prompting, how the
// tool's program is found, and the "local:<id>" reference a subscription uses.
//
// On Linux Claude Code keeps its login in ".credentials.json" only; the
// keychain step is kept as a seam and answers "no secret".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/quota/error.hpp>

namespace zq::quota {

enum class LocalSource : std::uint8_t { ClaudeCode, Codex, KimiCode };

namespace local {

// A token that expires within this margin counts as expired.
inline constexpr std::int64_t kExpiryMarginMs = 60'000;
// The Kimi Code service's coding API base when neither the environment nor
// the tool's config.toml names one.
inline constexpr std::string_view kKimiDefaultBase = "https://api.kimi.com/coding/v1";

std::string_view id(LocalSource source) noexcept;            // "claude-code", "codex", "kimi-code"
std::string_view display_name(LocalSource source) noexcept;  // "Claude Code", "Codex CLI", "Kimi Code CLI"
std::string_view command(LocalSource source) noexcept;       // "claude", "codex", "kimi"

// "local:" followed by the id.
std::string credential_ref(LocalSource source);
// Exactly "local:" and one of the three ids; anything else gives nothing.
std::optional<LocalSource> from_ref(std::string_view text) noexcept;
// "{display name} 的登录已失效，请运行 {command} 重新登录".
std::string rejected_hint(LocalSource source);

// A usable login. The access token lives in a buffer wiped on release.
struct LocalToken {
  std::optional<std::int64_t> expires_at;
  core::SecretBytes token;
  std::optional<std::string> plan;        // Claude Code: the subscription type, capitalised
  std::optional<std::string> account_id;  // Codex: the ChatGPT account id
  std::optional<std::string> base_url;    // Kimi Code: the API base (always set by `read`)

  std::string_view token_text() const noexcept { return token.view(); }
};

enum class ToolState : std::uint8_t { NotFound, NotLoggedIn, ApiKeyMode, LoggedOut, Expired, Ready, Locked };
std::string_view state_name(ToolState state) noexcept;  // "not_found", ...

struct ToolStatus {
  LocalSource source;
  ToolState state;
  std::optional<std::string> binary;  // path of the tool's program
  std::optional<std::int64_t> expires_at;

  // {"source", "state", "binary", "expires_at"} in this order.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const ToolStatus&, const ToolStatus&) = default;
};

// The home folder: HOME when set and not empty, else the password database;
// empty (paths relative to the current folder) when neither tells.
std::filesystem::path home_dir();
// CLAUDE_CONFIG_DIR / CODEX_HOME / KIMI_CODE_HOME when set and not empty, else
// ".claude" / ".codex" / ".kimi-code" in the home folder.
std::filesystem::path config_dir(LocalSource source);
std::filesystem::path claude_file();  // ".credentials.json" in the Claude folder
std::filesystem::path codex_file();   // "auth.json" in the Codex folder
std::filesystem::path kimi_home();
std::filesystem::path kimi_file();    // "credentials/kimi-code.json" in the Kimi home

// The whole file as UTF-8 text in a wiped buffer; `missing` "读不了 {}：{}" on
// any failure: content that is not UTF-8, a path that is no regular file
// (a FIFO, a device) and a file over 1 MB included.
ProbeResult<core::SecretBytes> read_file(const std::filesystem::path& path);

// The credential parsers (the text is JSON; see the failure table of each).
ProbeResult<LocalToken> parse_claude(std::string_view text);
ProbeResult<LocalToken> parse_codex(std::string_view text);
ProbeResult<LocalToken> parse_kimi(std::string_view text);

// Reads a usable login; fails with `expired` when it expires within 60 s.
ProbeResult<LocalToken> read(LocalSource source, bool interactive);

// The login state, never prompting; nothing when it cannot be decided.
std::optional<std::pair<ToolState, std::optional<std::int64_t>>> login_state(LocalSource source);

// The tool's program: PATH, then the usual per-user folders, the Kimi home's
// "bin" (Kimi only), /usr/local/bin and the nvm folders.
std::optional<std::filesystem::path> find_binary(LocalSource source);

ToolStatus inspect(LocalSource source);
// True when `inspect` gives expired, ready or locked.
bool detect(LocalSource source);

namespace keychain {
// The secret of a generic-password item of the platform's keychain. Linux has
// no such item for the coding tools, so this answers "no secret" and starts
// nothing; the seam keeps the read order of the other platforms.
ProbeResult<std::optional<core::SecretBytes>> password(std::string_view service, bool interactive);
}  // namespace keychain

}  // namespace local
}  // namespace zq::quota
