// Local logins of the AI coding tools: paths, credential parsers, the read
// with its expiry margin, the login state, the program search.

#include <zq/quota/local.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <toml++/toml.h>
#include <zq/core/json_read.hpp>
#include <zq/core/time.hpp>
#include <zq/core/unicode.hpp>
#include <zq/core/text_case.hpp>
#include <zq/quota/time.hpp>

#include "text.hpp"

namespace zq::quota::local {
namespace fs = std::filesystem;
using nlohmann::json;
namespace json_read = core::json_read;

namespace {

// Credential files and token claims are other programs' JSON: the last of
// two equal keys wins, as with most readers.
constexpr json_read::Options kOutsideJson{.duplicates = json_read::Duplicates::allow};

// One tool's fixed facts. `dir_variable` names the environment variable that replaces the whole
// configuration folder; `default_dir` is relative to the home folder.
struct SourceRow {
  std::string_view id;
  std::string_view display_name;
  std::string_view command;
  const char* dir_variable;
  std::string_view default_dir;
};

// Indexed by the value of `LocalSource`, and `from_ref` casts an index back to it, so the rows
// must stay in enumerator order.
constexpr std::array<SourceRow, 3> kSources{{
    {"claude-code", "Claude Code", "claude", "CLAUDE_CONFIG_DIR", ".claude"},
    {"codex", "Codex CLI", "codex", "CODEX_HOME", ".codex"},
    {"kimi-code", "Kimi Code CLI", "kimi", "KIMI_CODE_HOME", ".kimi-code"},
}};

// Written by `credential_ref` and required by `from_ref`; the two must agree for a reference to
// survive the round trip.
constexpr std::string_view kRefPrefix = "local:";
constexpr std::string_view kClaudeService = "Claude Code-credentials";

constexpr std::string_view kNoClaudeLogin = "本机没有找到 Claude Code 的登录，先运行 claude 登录订阅账号";
constexpr std::string_view kNoCodexLogin = "本机没有找到 Codex 的登录，先运行 codex 用 ChatGPT 账号登录";
constexpr std::string_view kNoKimiLogin = "本机没有找到 Kimi Code CLI 的登录，先运行 kimi 登录";
constexpr std::string_view kClaudeNotJson = "Claude Code 的凭据不是 JSON";
constexpr std::string_view kCodexNotJson = "Codex 的 auth.json 不是 JSON";
constexpr std::string_view kKimiNotJson = "Kimi CLI 的凭据不是 JSON";
constexpr std::string_view kClaudeNoToken =
    "Claude Code 没有保存订阅账号的登录（可能用的是 API Key），运行 claude 后用 /login 登录";
constexpr std::string_view kCodexNoToken = "Codex 没有用 ChatGPT 账号登录（可能用的是 API Key），运行 codex login 登录";
constexpr std::string_view kKimiEmptyToken =
    "本机 Kimi Code CLI 没有登录（凭据文件里是空的，可能被登出过）：运行 kimi，输入 /login 登录";
// Filled with the display name, then the command to run.
constexpr std::string_view kExpired = "{} 的登录 token 已过期，打开 {} 用一下即可恢复";
constexpr std::string_view kUnreadable = "读不了 {}：{}";
constexpr std::string_view kNotRegular = "不是普通文件";
constexpr std::string_view kTooLarge = "文件超过 1 MB";
// The tools' login files and config.toml are a few KB; the cap leaves room
// for any growth of theirs while a runaway file cannot fill the memory.
constexpr std::uint64_t kMaxFileBytes = 1024 * 1024;

// Per-user folders where the coding tools' installers put their programs.
constexpr std::array<std::string_view, 6> kHomeBinFolders{
    ".local/bin", ".npm-global/bin", ".bun/bin", ".volta/bin", ".claude/local", ".kimi-code/bin"};

const SourceRow& row(LocalSource source) { return kSources[static_cast<std::size_t>(source)]; }

// An environment variable that is set and not empty.
std::optional<std::string> env(const char* name) {
  // Set but empty counts as unset, so CODEX_HOME="" still leads to the default folder.
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::string system_error_text(int error) {
  // The returned pointer is used, not `buffer`, because the GNU `strerror_r` may answer with a
  // static string and leave the buffer untouched.
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

bool regular_file_exists(const fs::path& path) {
  // The error_code overload turns a missing or unreachable path into false instead of an
  // exception. Symbolic links are followed.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool directory_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The member at `name` when it is a string with at least one character.
const std::string* non_empty_string(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
  // Points into `object`, so it is valid only while that JSON value lives and stays unchanged.
  return &it->get_ref<const std::string&>();
}

// A string through the text parser, a number through the number rule.
std::optional<std::int64_t> expiry_of(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) return parse_time_str(it->get_ref<const std::string&>());
  if (it->is_number()) return time_from_number(it->get<double>());
  // Any other type counts as no known expiry, not as a broken file; `read` then skips its expiry
  // check.
  return std::nullopt;
}

// The parsed credentials, wiped when released (they hold the tokens).
struct WipedJson {
  json value;
  ~WipedJson() { text::wipe_strings(value); }
};

std::optional<WipedJson> parse_credentials(std::string_view text) {
  auto parsed = json_read::parse(text, kOutsideJson);
  if (!parsed) return std::nullopt;
  // The declared destructor leaves `WipedJson` without a move constructor, so the optional
  // receives a copy and the temporary wipes its own strings as it dies.
  return WipedJson{std::move(*parsed)};
}

// base64url without padding (RFC 4648 §5); a last character whose unused bits
// are not zero is refused.
std::optional<std::string> decode_base64url(std::string_view in) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // Four characters carry three bytes, so a remainder of two or three can end a text, but a single
  // left-over character holds only 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    const int v = value_of(c);
    if (v < 0) return std::nullopt;
    // Old bits shift out at the top harmlessly: at most 12 bits are still unread at this point,
    // and the mask below picks out the byte.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // "QQ" decodes to "A" with four zero bits left over; "QR" gives the same byte but leaves 0001
  // and is refused, so each byte string has just one accepted spelling.
  if (count > 0 && (bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

// The "exp" claim of a JSON Web Token's payload, as milliseconds.
std::optional<std::int64_t> jwt_expiry(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // Without a second dot, everything after the first one is taken as the payload. The signature
  // part is not looked at; the claims serve only to learn the expiry.
  if (const auto second = payload.find('.'); second != std::string_view::npos) payload = payload.substr(0, second);
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  const auto decoded = decode_base64url(payload);
  if (!decoded) return std::nullopt;
  const auto claims = json_read::parse(*decoded, kOutsideJson);
  if (!claims || !claims->is_object()) return std::nullopt;
  const auto exp = claims->find("exp");
  // A missing claim, like an undecodable payload, means the expiry is unknown and does not make
  // the login fail.
  return exp == claims->end() ? std::nullopt : parse_time(*exp);
}

std::int64_t now() { return core::now_ms(); }

// The margin makes a token count as expired shortly before its time, so a probe does not set out
// with one about to lapse. A token exactly at the margin is already expired.
bool expires_soon(std::int64_t expires_at) { return expires_at <= now() + kExpiryMarginMs; }

// The Kimi API base: KIMI_CODE_BASE_URL, else config.toml's
// providers."managed:kimi-code".base_url, else the service's default.
std::string kimi_base() {
  if (const auto value = env("KIMI_CODE_BASE_URL")) {
    // A blank or non-UTF-8 variable falls through to config.toml. A usable one is returned
    // untrimmed, since the trim here only tests for content.
    if (core::is_valid_utf8(*value) && !core::trim_white_space(*value).empty()) return *value;
  }
  if (auto content = read_file(kimi_home() / "config.toml")) {
    try {
      const toml::table config = toml::parse(content->view());
      // Missing tables or a value of another type give an empty optional here, so only a file that
      // does not parse reaches the catch.
      if (const auto base = config["providers"]["managed:kimi-code"]["base_url"].value<std::string>()) {
        if (!core::trim_white_space(*base).empty()) return *base;
      }
    } catch (const std::exception&) {
      // A broken config.toml is the tool's business; the default base serves.
    }
  }
  return std::string(kKimiDefaultBase);
}

}  // namespace

std::string_view id(LocalSource source) noexcept { return row(source).id; }
std::string_view display_name(LocalSource source) noexcept { return row(source).display_name; }
std::string_view command(LocalSource source) noexcept { return row(source).command; }

std::string credential_ref(LocalSource source) { return std::string(kRefPrefix) + std::string(id(source)); }

// The inverse of `credential_ref`, with no trimming or case folding: "local:codex" is Codex, while
// "local:Codex" and "codex" give nothing.
std::optional<LocalSource> from_ref(std::string_view text) noexcept {
  if (!text.starts_with(kRefPrefix)) return std::nullopt;
  const std::string_view rest = text.substr(kRefPrefix.size());
  for (std::size_t i = 0; i < kSources.size(); ++i) {
    if (kSources[i].id == rest) return static_cast<LocalSource>(i);
  }
  return std::nullopt;
}

std::string rejected_hint(LocalSource source) {
  return text::format("{} 的登录已失效，请运行 {} 重新登录", {display_name(source), command(source)});
}

std::string_view state_name(ToolState state) noexcept {
  // In the order of the `ToolState` enumerators, because the value is the index.
  static constexpr std::array<std::string_view, 7> kNames{
      "not_found", "not_logged_in", "api_key_mode", "logged_out", "expired", "ready", "locked"};
  return kNames[static_cast<std::size_t>(state)];
}

// Both optional members are written as null when absent, so a reader finds the same four keys in
// the same order every time.
nlohmann::ordered_json ToolStatus::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["source"] = std::string(id(source));
  out["state"] = std::string(state_name(state));
  out["binary"] = binary ? nlohmann::ordered_json(*binary) : nlohmann::ordered_json(nullptr);
  out["expires_at"] = expires_at ? nlohmann::ordered_json(*expires_at) : nlohmann::ordered_json(nullptr);
  return out;
}

// HOME wins over the password database. When neither gives a folder the result is an empty path.
fs::path home_dir() {
  if (auto home = env("HOME")) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    // `pw_dir` points into `buffer`, so it has to become a path, which copies it, before this
    // function returns.
    return found->pw_dir;
  }
  return {};
}

// The variable's value is the folder itself: CODEX_HOME=/x leads to /x/auth.json, while without it
// the file is .codex/auth.json under the home folder.
fs::path config_dir(LocalSource source) {
  if (auto dir = env(row(source).dir_variable)) return *dir;
  return home_dir() / row(source).default_dir;
}

fs::path claude_file() { return config_dir(LocalSource::ClaudeCode) / ".credentials.json"; }
fs::path codex_file() { return config_dir(LocalSource::Codex) / "auth.json"; }
fs::path kimi_home() { return config_dir(LocalSource::KimiCode); }
fs::path kimi_file() { return kimi_home() / "credentials" / "kimi-code.json"; }

// Every failure becomes a `missing` error with the path and the reason. The checks run on the
// opened descriptor, not on the path, so they describe the very file that is read.
ProbeResult<core::SecretBytes> read_file(const fs::path& path) {
  auto fail = [&](const std::string& why) {
    return std::unexpected(ProbeError::missing(text::format(kUnreadable, {path.string(), why})));
  };
  // Non-blocking, so that a FIFO in the file's place cannot hold the caller;
  // links are followed as before, but only a regular file is read, so a
  // link to /dev/zero cannot fill the memory.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(system_error_text(errno));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegular));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return fail(std::string(kTooLarge));
  core::SecretBytes content;
  std::array<std::uint8_t, 4096> chunk{};
  // The chunk holds pieces of credentials, so the destructor wipes it on every way out, including
  // the early error returns.
  struct Wipe {
    std::array<std::uint8_t, 4096>& chunk;
    ~Wipe() { core::secure_wipe(chunk.data(), chunk.size()); }
  } wipe{chunk};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    // A signal that interrupts the read before any data arrives is no failure; the same read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error_text(errno));
    if (n == 0) break;
    // A file that grows while it is read is held to the same cap.
    if (content.size() + static_cast<std::size_t>(n) > kMaxFileBytes) return fail(std::string(kTooLarge));
    content.append(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)));
  }
  // Checked on the whole text, since a multi-byte character may be split across two 4096-byte
  // chunks.
  if (!core::is_valid_utf8(content.view())) return fail("内容不是有效的 UTF-8 文本");
  return content;
}

// Text that is not JSON is a decoding error; JSON without a usable access token is `missing`, with
// a hint to log in. The expiry and the plan are optional.
ProbeResult<LocalToken> parse_claude(std::string_view content) {
  const auto parsed = parse_credentials(content);
  if (!parsed) return std::unexpected(ProbeError::decoding(std::string(kClaudeNotJson)));
  const json& root = parsed->value;
  const json* oauth = nullptr;
  if (root.is_object()) {
    const auto it = root.find("claudeAiOauth");
    if (it != root.end() && it->is_object()) oauth = &*it;
  }
  const std::string* token = oauth ? non_empty_string(*oauth, "accessToken") : nullptr;
  if (!token) return std::unexpected(ProbeError::missing(std::string(kClaudeNoToken)));

  LocalToken out;
  // `token` points into `parsed`, which is wiped on return, so the secret must be copied out here.
  out.token = core::SecretBytes::from_string(*token);
  out.expires_at = expiry_of(*oauth, "expiresAt");
  if (const auto it = oauth->find("subscriptionType"); it != oauth->end() && it->is_string()) {
    out.plan = text::upper_first(it->get_ref<const std::string&>());
  }
  return out;
}

// Takes the token from the `tokens` object. The expiry is read from the access token itself, and
// an absent or empty account id leaves `account_id` unset.
ProbeResult<LocalToken> parse_codex(std::string_view content) {
  const auto parsed = parse_credentials(content);
  if (!parsed) return std::unexpected(ProbeError::decoding(std::string(kCodexNotJson)));
  const json& root = parsed->value;
  const json* tokens = nullptr;
  if (root.is_object()) {
    const auto it = root.find("tokens");
    if (it != root.end() && it->is_object()) tokens = &*it;
  }
  const std::string* token = tokens ? non_empty_string(*tokens, "access_token") : nullptr;
  if (!token) return std::unexpected(ProbeError::missing(std::string(kCodexNoToken)));

  LocalToken out;
  out.token = core::SecretBytes::from_string(*token);
  out.expires_at = jwt_expiry(out.token_text());
  if (const std::string* account = non_empty_string(*tokens, "account_id")) out.account_id = *account;
  return out;
}

ProbeResult<LocalToken> parse_kimi(std::string_view content) {
  const auto parsed = parse_credentials(content);
  if (!parsed) return std::unexpected(ProbeError::decoding(std::string(kKimiNotJson)));
  const json& root = parsed->value;
  const std::string* token = non_empty_string(root, "access_token");
  // `rejected` rather than `missing`, unlike the other two parsers: `login_state` relies on this
  // kind to tell a logged-out Kimi from the API-key state.
  if (!token) return std::unexpected(ProbeError::rejected(std::string(kKimiEmptyToken)));
  LocalToken out;
  out.token = core::SecretBytes::from_string(*token);
  out.expires_at = expiry_of(root, "expires_at");
  return out;
}

namespace keychain {

// Success without a secret, not an error: this sends `read_unchecked` on to the credentials file
// and keeps `login_state` from reporting Locked.
ProbeResult<std::optional<core::SecretBytes>> password(std::string_view, bool) {
  // Claude Code on Linux keeps its login in its credentials file only; there
  // is no keychain item to read and nothing to start.
  return std::optional<core::SecretBytes>{};
}

}  // namespace keychain

namespace {

// The parse of a credentials file that exists as a regular file, else `absent`.
template <class Parse>
std::optional<ProbeResult<LocalToken>> parse_file_if_present(const fs::path& path, Parse parse) {
  // An absent file gives nullopt, so the caller can name the tool to log in to; a file that is
  // present but unreadable keeps its own error.
  if (!regular_file_exists(path)) return std::nullopt;
  auto content = read_file(path);
  if (!content) return std::unexpected(content.error());
  return parse(content->view());
}

// Finds and parses a login without judging its expiry, which `read` does afterwards.
ProbeResult<LocalToken> read_unchecked(LocalSource source, bool interactive) {
  switch (source) {
    case LocalSource::ClaudeCode: {
      auto secret = keychain::password(kClaudeService, interactive);
      // A keychain secret decides the result even when it fails to parse. Next comes the file, and
      // a keychain error surfaces only when no file exists.
      if (secret && *secret) return parse_claude((*secret)->view());
      if (auto from_file = parse_file_if_present(claude_file(), parse_claude)) return std::move(*from_file);
      if (!secret) return std::unexpected(secret.error());
      return std::unexpected(ProbeError::missing(std::string(kNoClaudeLogin)));
    }
    case LocalSource::Codex: {
      if (auto from_file = parse_file_if_present(codex_file(), parse_codex)) return std::move(*from_file);
      return std::unexpected(ProbeError::missing(std::string(kNoCodexLogin)));
    }
    case LocalSource::KimiCode: {
      auto from_file = parse_file_if_present(kimi_file(), parse_kimi);
      if (!from_file) return std::unexpected(ProbeError::missing(std::string(kNoKimiLogin)));
      // Set only on a successful parse, so a failed one does not cost a read of config.toml.
      if (*from_file) (*from_file)->base_url = kimi_base();
      return std::move(*from_file);
    }
  }
  // Each case above returns, so only a value outside them gets here.
  return std::unexpected(ProbeError::missing(std::string(kNoClaudeLogin)));
}

}  // namespace

// Returns a token that is usable now, or the reason there is none. A token of unknown expiry is
// passed on, leaving the provider's reply to decide.
ProbeResult<LocalToken> read(LocalSource source, bool interactive) {
  auto token = read_unchecked(source, interactive);
  if (token && token->expires_at && expires_soon(*token->expires_at)) {
    return std::unexpected(ProbeError::expired(text::format(kExpired, {display_name(source), command(source)})));
  }
  return token;
}

// Judges a login for display without handing out its token. Nothing is returned when no
// credentials could be read; `inspect` then decides between its two remaining states.
std::optional<std::pair<ToolState, std::optional<std::int64_t>>> login_state(LocalSource source) {
  std::optional<ProbeResult<LocalToken>> parsed;
  // Drops the read error, unlike `parse_file_if_present`, because a state has no room for a
  // reason. A missing file ends here too, so Codex and Kimi need no check beforehand.
  auto parse_file = [&](const fs::path& path, auto parse) -> std::optional<ProbeResult<LocalToken>> {
    auto content = read_file(path);
    if (!content) return std::nullopt;
    return parse(content->view());
  };
  switch (source) {
    case LocalSource::ClaudeCode: {
      auto secret = keychain::password(kClaudeService, false);
      if (secret && *secret) {
        parsed = parse_claude((*secret)->view());
      } else if (regular_file_exists(claude_file())) {
        parsed = parse_file(claude_file(), parse_claude);
      } else if (!secret) {
        return std::pair{ToolState::Locked, std::optional<std::int64_t>{}};
      }
      break;
    }
    case LocalSource::Codex: parsed = parse_file(codex_file(), parse_codex); break;
    case LocalSource::KimiCode: parsed = parse_file(kimi_file(), parse_kimi); break;
  }
  if (!parsed) return std::nullopt;
  const auto& result = *parsed;
  if (!result) {
    // Only `parse_kimi` reports Rejected, so LoggedOut can arise for Kimi alone.
    const auto state = result.error().kind == ProbeError::Kind::Rejected ? ToolState::LoggedOut : ToolState::ApiKeyMode;
    return std::pair{state, std::optional<std::int64_t>{}};
  }
  if (!result->expires_at) return std::pair{ToolState::Ready, std::optional<std::int64_t>{}};
  const auto at = *result->expires_at;
  // The expiry accompanies an Expired state as well, so a caller can show when the login ran out.
  return std::pair{expires_soon(at) ? ToolState::Expired : ToolState::Ready, std::optional<std::int64_t>{at}};
}

// The first folder holding the command wins: PATH in its own order, then the per-user folders,
// Kimi's own one, /usr/local/bin and last the Node versions under .nvm. The later ones help when
// the process runs with a shorter PATH than the user's shell.
std::optional<fs::path> find_binary(LocalSource source) {
  std::vector<fs::path> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    for (;;) {
      const auto colon = rest.find(':');
      // "/a:/b" gives "/a" and then "/b": with no colon left, `substr` takes the whole rest before
      // the loop ends. An empty entry makes the candidate relative to the current folder.
      folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  const fs::path home = home_dir();
  for (const auto folder : kHomeBinFolders) folders.push_back(home / folder);
  if (source == LocalSource::KimiCode) folders.push_back(kimi_home() / "bin");
  folders.emplace_back("/usr/local/bin");
  std::error_code ec;
  // A missing .nvm folder sets `ec`, so the loop body does not run and nothing is thrown.
  // Directory order is unspecified, so with several Node versions the one found first is not
  // necessarily the newest.
  for (fs::directory_iterator it(home / ".nvm/versions/node", ec), end; !ec && it != end; it.increment(ec)) {
    folders.push_back(it->path() / "bin");
  }
  for (const auto& folder : folders) {
    fs::path candidate = folder / command(source);
    if (regular_file_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// Readable credentials set the state even when no program is found. Without them, a program or a
// configuration folder means NotLoggedIn, and neither of the two leaves NotFound.
ToolStatus inspect(LocalSource source) {
  ToolStatus status{source, ToolState::NotFound, std::nullopt, std::nullopt};
  const auto binary = find_binary(source);
  if (binary) status.binary = binary->string();
  if (const auto state = login_state(source)) {
    status.state = state->first;
    status.expires_at = state->second;
  } else if (binary || directory_exists(config_dir(source))) {
    status.state = ToolState::NotLoggedIn;
  }
  return status;
}

bool detect(LocalSource source) {
  const auto state = inspect(source).state;
  // Expired counts as present because using the tool renews the login. ApiKeyMode and LoggedOut do
  // not count, as they offer no token to borrow.
  return state == ToolState::Expired || state == ToolState::Ready || state == ToolState::Locked;
}

}  // namespace zq::quota::local
