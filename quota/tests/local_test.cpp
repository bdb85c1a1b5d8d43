// Local logins of the coding tools, read from real files under a temporary HOME.

#include <gtest/gtest.h>

#include <filesystem>

#include <zq/quota/local.hpp>
#include <zq/core/time.hpp>

#include "quota_stand_in.hpp"

namespace {

using namespace zq::quota;
using namespace zq::quota::local;
using zq::quota::testing::read_all;
using zq::quota::testing::TempHome;
namespace fs = std::filesystem;

// `expires` goes in as raw JSON, so a caller can pass a number, a quoted date or true. `extra` is
// spliced into the same object and has to start with its own comma.
std::string claude_login(const std::string& expires, const std::string& extra = "") {
  return R"({"claudeAiOauth":{"accessToken":"claude-token","expiresAt":)" + expires + extra + "}}";
}

// A JSON Web Token whose payload is `payload` (base64url without padding).
std::string jwt(const std::string& payload) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : payload) {
    // Only the low `count` bits, at most 12, are still waiting to be written; older ones may fall
    // off the top of the 32 bits.
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(digits[(bits >> count) & 63]);
    }
  }
  // One byte left over leaves 2 bits and two bytes leave 4; they are filled up with zero bits to a
  // last digit, as the reader insists on (see the "eyK" case below).
  if (count > 0) out.push_back(digits[(bits << (6 - count)) & 63]);
  return "eyJhbGciOiJub25lIn0." + out + ".sig";
}

TEST(LocalRefs, CredentialReferences) {
  EXPECT_EQ(from_ref("local:codex"), LocalSource::Codex);
  EXPECT_EQ(from_ref("local:claude-code"), LocalSource::ClaudeCode);
  // References are matched exactly: no case folding and no trimming, unlike parse_provider for
  // provider ids.
  for (const char* bad : {"local:Codex", "local:codex ", "local:", "codex", " local:codex"}) {
    EXPECT_FALSE(from_ref(bad)) << bad;
  }
  EXPECT_EQ(credential_ref(LocalSource::KimiCode), "local:kimi-code");
  EXPECT_EQ(rejected_hint(LocalSource::Codex), "Codex CLI 的登录已失效，请运行 codex 重新登录");
}

TEST(LocalPaths, VariablesOverrideTheHomeFoldersAndEmptyCountsAsUnset) {
  TempHome home;
  EXPECT_EQ(codex_file(), home.path() / ".codex" / "auth.json");
  setenv("CODEX_HOME", "", 1);
  EXPECT_EQ(codex_file(), home.path() / ".codex" / "auth.json");
  // The variable stands for the whole tool folder, .codex included, so only the file name is
  // added.
  setenv("CODEX_HOME", "/somewhere/codex", 1);
  EXPECT_EQ(codex_file(), fs::path("/somewhere/codex/auth.json"));
  setenv("CLAUDE_CONFIG_DIR", "/c", 1);
  EXPECT_EQ(claude_file(), fs::path("/c/.credentials.json"));
  setenv("KIMI_CODE_HOME", "/k", 1);
  EXPECT_EQ(kimi_file(), fs::path("/k/credentials/kimi-code.json"));
}

TEST(LocalClaude, ExpiryMarginOfSixtySeconds) {
  TempHome home;
  // 30 s ahead lies inside the 60 s margin, so the login counts as expired although its time has
  // not yet come.
  const auto soon = std::to_string(zq::core::now_ms() + 30'000);
  const auto file = home.write(".claude/.credentials.json", claude_login(soon, R"(,"subscriptionType":"max")"));
  const auto before = read_all(file);
  ASSERT_FALSE(before.empty());

  const auto expired = read(LocalSource::ClaudeCode, false);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), ProbeError::expired("Claude Code 的登录 token 已过期，打开 claude 用一下即可恢复"));
  EXPECT_EQ(login_state(LocalSource::ClaudeCode), std::pair(ToolState::Expired, std::optional<std::int64_t>(std::stoll(soon))));
  EXPECT_EQ(read_all(file), before);  // only read, never written

  // 61 s is just outside the margin: the same login is now ready.
  const auto later = zq::core::now_ms() + 61'000;
  home.write(".claude/.credentials.json", claude_login(std::to_string(later), R"(,"subscriptionType":"max")"));
  const auto token = read(LocalSource::ClaudeCode, false);
  ASSERT_TRUE(token) << token.error().display();
  EXPECT_EQ(token->token_text(), "claude-token");
  EXPECT_EQ(token->plan, "Max");
  EXPECT_EQ(token->expires_at, later);
  EXPECT_EQ(login_state(LocalSource::ClaudeCode), std::pair(ToolState::Ready, std::optional<std::int64_t>(later)));
  EXPECT_TRUE(detect(LocalSource::ClaudeCode));
}

TEST(LocalClaude, ExpiryForms) {
  TempHome home;
  // The first three forms all mean 1 January 2100, UTC. 4102444800 is small enough to count as
  // seconds and is multiplied by 1000; the 13-digit number is taken as milliseconds. `true` is no
  // time.
  const struct {
    std::string expires;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"4102444800", 4'102'444'800'000},            // seconds
      {"4102444800000", 4'102'444'800'000},         // milliseconds
      {"\"2100-01-01T00:00:00Z\"", 4'102'444'800'000},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires);
    home.write(".claude/.credentials.json", claude_login(c.expires));
    const auto token = read(LocalSource::ClaudeCode, false);
    // An unreadable expiry does not spoil the login: the token is still given out, only without an
    // expiry.
    ASSERT_TRUE(token);
    EXPECT_EQ(token->expires_at, c.expected);
    EXPECT_EQ(token->plan, std::nullopt);
  }
}

// Walks one login from nothing to a damaged file. read() says why no token came out, while
// inspect() sorts the same situation into a coarser state: text that is not JSON and an empty
// token are different errors but both ApiKeyMode.
TEST(LocalClaude, FailuresAndTheirStates) {
  TempHome home;
  // Nothing at all: missing, no state; the folder alone makes it "not logged in".
  EXPECT_EQ(read(LocalSource::ClaudeCode, true).error(),
            ProbeError::missing("本机没有找到 Claude Code 的登录，先运行 claude 登录订阅账号"));
  EXPECT_EQ(login_state(LocalSource::ClaudeCode), std::nullopt);
  EXPECT_EQ(inspect(LocalSource::ClaudeCode).state, ToolState::NotFound);
  fs::create_directories(home.path() / ".claude");
  EXPECT_EQ(inspect(LocalSource::ClaudeCode).state, ToolState::NotLoggedIn);
  EXPECT_FALSE(detect(LocalSource::ClaudeCode));

  home.write(".claude/.credentials.json", "{not json");
  EXPECT_EQ(read(LocalSource::ClaudeCode, false).error(), ProbeError::decoding("Claude Code 的凭据不是 JSON"));
  EXPECT_EQ(inspect(LocalSource::ClaudeCode).state, ToolState::ApiKeyMode);

  home.write(".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":""}})");
  EXPECT_EQ(read(LocalSource::ClaudeCode, false).error().kind, ProbeError::Kind::Missing);
  EXPECT_EQ(inspect(LocalSource::ClaudeCode).state, ToolState::ApiKeyMode);

  // A file that cannot be read as UTF-8 text.
  home.write(".claude/.credentials.json", "\xff\xfe");
  const auto unreadable = read(LocalSource::ClaudeCode, false);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("读不了 " + claude_file().string() + "："));
}

// Login files are a few KB: only a regular file within 1 MB is read.
TEST(LocalFiles, OnlyRegularFilesWithinTheCapAreRead) {
  TempHome home;
  // 1,048,576 bytes; the limit itself is still allowed, one byte more is not.
  const std::size_t cap = std::size_t{1} << 20;
  const fs::path exact = home.write("exact", std::string(cap, 'a'));
  const fs::path over = home.write("over", std::string(cap + 1, 'a'));
  auto read_exact = read_file(exact);
  ASSERT_TRUE(read_exact) << read_exact.error().message;
  EXPECT_EQ(read_exact->size(), cap);
  // Gives nullopt for a successful read, so an unexpected success fails the comparison instead of
  // asking for an error that is not there.
  auto failure = [](const fs::path& p) -> std::optional<ProbeError> {
    auto r = read_file(p);
    if (r) return std::nullopt;
    return r.error();
  };
  EXPECT_EQ(failure(over), ProbeError::missing("读不了 " + over.string() + "：文件超过 1 MB"));
  // Opening and reading /dev/null would succeed with no bytes, so it is the file type that has to
  // be checked.
  EXPECT_EQ(failure("/dev/null"), ProbeError::missing("读不了 /dev/null：不是普通文件"));
}

TEST(LocalCodex, ApiKeyModeDotlessTokenAndAccount) {
  TempHome home;
  const auto file = home.write(".codex/auth.json", R"({"OPENAI_API_KEY":"sk-abc"})");
  EXPECT_EQ(login_state(LocalSource::Codex), std::pair(ToolState::ApiKeyMode, std::optional<std::int64_t>{}));
  EXPECT_EQ(read(LocalSource::Codex, false).error(),
            ProbeError::missing("Codex 没有用 ChatGPT 账号登录（可能用的是 API Key），运行 codex login 登录"));
  EXPECT_EQ(read_all(file), R"({"OPENAI_API_KEY":"sk-abc"})");  // only read, never written

  // Without dots the token has no payload to take an expiry from; it stays usable and counts as
  // ready.
  home.write(".codex/auth.json", R"({"tokens":{"access_token":"dotless","account_id":"acct-1"}})");
  const auto token = read(LocalSource::Codex, false);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->token_text(), "dotless");
  EXPECT_EQ(token->expires_at, std::nullopt);
  EXPECT_EQ(token->account_id, "acct-1");
  EXPECT_EQ(login_state(LocalSource::Codex), std::pair(ToolState::Ready, std::optional<std::int64_t>{}));
}

TEST(LocalCodex, ExpiryFromTheTokensPayload) {
  TempHome home;
  // The expiry comes from `exp` in the token's middle part, in seconds, and needs no signature.
  // "e==" loses its padding and leaves one digit, 6 bits, too few for a byte. "eyK" is 18 bits:
  // two bytes and 2 spare bits, which are 10 because K is 001010, and spare bits have to be zero.
  const struct {
    std::string token;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {jwt(R"({"exp":4102444800})"), 4'102'444'800'000},
      {jwt(R"({"exp":4102444800})").substr(0, jwt(R"({"exp":4102444800})").rfind('.')), 4'102'444'800'000},  // no signature
      {jwt(R"({"sub":"x"})"), std::nullopt},
      {"a.!!!.c", std::nullopt},          // not base64url
      {"a.e==.c", std::nullopt},          // padding removed, then a bad length
      {"a.eyK.c", std::nullopt},          // trailing bits set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    home.write(".codex/auth.json", R"({"tokens":{"access_token":")" + c.token + R"("}})");
    const auto token = read(LocalSource::Codex, false);
    ASSERT_TRUE(token) << token.error().display();
    EXPECT_EQ(token->expires_at, c.expected);
    EXPECT_EQ(token->account_id, std::nullopt);
  }
  // 1000 s is 16 minutes and 40 s into 1970, long past. Unlike an unknown expiry, a past one does
  // withhold the token.
  home.write(".codex/auth.json", R"({"tokens":{"access_token":")" + jwt(R"({"exp":1000})") + R"("}})");
  EXPECT_EQ(read(LocalSource::Codex, false).error().kind, ProbeError::Kind::Expired);
  EXPECT_EQ(login_state(LocalSource::Codex)->first, ToolState::Expired);
}

TEST(LocalKimi, EmptyTokenAndBaseAddress) {
  TempHome home;
  home.write(".kimi-code/credentials/kimi-code.json", R"({"access_token":""})");
  // An empty token is Rejected and LoggedOut here, where the Claude file gives Missing and
  // ApiKeyMode for the same thing.
  EXPECT_EQ(read(LocalSource::KimiCode, false).error(),
            ProbeError::rejected("本机 Kimi Code CLI 没有登录（凭据文件里是空的，可能被登出过）：运行 kimi，输入 /login 登录"));
  EXPECT_EQ(login_state(LocalSource::KimiCode), std::pair(ToolState::LoggedOut, std::optional<std::int64_t>{}));

  // A date alone means midnight UTC.
  home.write(".kimi-code/credentials/kimi-code.json", R"({"access_token":"kimi-token","expires_at":"2100-01-01"})");
  // A config that does not parse and a variable of blanks are both passed over, which leaves the
  // default address.
  const auto config = home.write(".kimi-code/config.toml", "this is = = not toml [");
  setenv("KIMI_CODE_BASE_URL", "   ", 1);
  auto token = read(LocalSource::KimiCode, false);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->base_url, kKimiDefaultBase);
  EXPECT_EQ(token->expires_at, 4'102'444'800'000);

  home.write(".kimi-code/config.toml", "[providers.\"managed:kimi-code\"]\nbase_url = \" https://k.example/coding \"\n");
  // The variable is still blank, so the config file decides.
  EXPECT_EQ(read(LocalSource::KimiCode, false)->base_url, " https://k.example/coding ");  // used untrimmed
  // Order of preference: a variable with content, then the config file, then the default.
  setenv("KIMI_CODE_BASE_URL", "https://env.example", 1);
  EXPECT_EQ(read(LocalSource::KimiCode, false)->base_url, "https://env.example");
  EXPECT_EQ(read_all(config), "[providers.\"managed:kimi-code\"]\nbase_url = \" https://k.example/coding \"\n");
}

TEST(LocalPrograms, SearchOrderAndInspect) {
  TempHome home;
  const auto first = home.path() / "first";
  const auto second = home.path() / "second";
  home.write("first/codex", "#!/bin/sh\n");
  home.write("second/codex", "#!/bin/sh\n");
  home.write(".local/bin/kimi", "");
  fs::create_directories(home.path() / "second/claude");  // a folder is not a program
  // PATH holds only the two test folders, so programs installed on the machine cannot be found
  // through it. The first hit wins.
  setenv("PATH", (first.string() + ":" + second.string()).c_str(), 1);
  EXPECT_EQ(find_binary(LocalSource::Codex), first / "codex");
  EXPECT_EQ(find_binary(LocalSource::KimiCode), home.path() / ".local/bin/kimi");
  EXPECT_EQ(find_binary(LocalSource::ClaudeCode), std::nullopt);

  // With no match in PATH the search goes on to known folders under HOME, such as .nvm and
  // .local/bin.
  home.write(".nvm/versions/node/v20/bin/claude", "");
  EXPECT_EQ(find_binary(LocalSource::ClaudeCode), home.path() / ".nvm/versions/node/v20/bin/claude");
  setenv("KIMI_CODE_HOME", (home.path() / "kh").c_str(), 1);
  fs::remove(home.path() / ".local/bin/kimi");
  home.write("kh/bin/kimi", "");
  EXPECT_EQ(find_binary(LocalSource::KimiCode), home.path() / "kh/bin/kimi");

  const auto status = inspect(LocalSource::Codex);
  // No .codex folder exists in this test; the program alone is enough for NotLoggedIn instead of
  // NotFound.
  EXPECT_EQ(status, (ToolStatus{LocalSource::Codex, ToolState::NotLoggedIn, (first / "codex").string(), std::nullopt}));
  EXPECT_EQ(status.to_json().dump(),
            R"({"source":"codex","state":"not_logged_in","binary":")" + (first / "codex").string() + R"(","expires_at":null})");
}

}  // namespace
