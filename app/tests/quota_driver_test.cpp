// The quota commands and the API-key environment export through the headless
// driver, as the pages call them: a real vault in a temporary folder, the
// loopback stand-in of the providers, a temporary HOME, a fixed clock in a
// fixed time zone, and the driver's notification and clipboard stand-ins.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"
#include "quota_stand_in.hpp"

namespace zq::app::test::quota_driver_test {
namespace {

using zq::test::CmdDriver;
using J = CmdDriver::Json;

constexpr std::int64_t kT0 = 1717207200000;  // 2024-06-01 10:00 +8

// "code message", or the dispatcher's refusal text as it came.
std::string error_of(const CmdDriver::Reply& r) {
  if (!r.error) return "ok";
  if (!r.error->is_object()) return r.error->is_string() ? r.error->get<std::string>() : r.error->dump();
  return (*r.error)["code"].get<std::string>() + " " + (*r.error)["message"].get<std::string>();
}

std::size_t count_events(const CmdDriver::Reply& r, const char* name) {
  std::size_t n = 0;
  for (const auto& e : r.events) n += e["event"] == name;
  return n;
}

std::vector<J> notifications(const CmdDriver::Reply& r) {
  std::vector<J> out;
  for (const auto& l : r.lines)
    if (l.contains("notification")) out.push_back(l["notification"]);
  return out;
}

struct Driven : ::testing::Test {
  zq::quota::testing::TempHome home;
  TempDir data;
  std::optional<CmdDriver> d;

  void start(std::vector<std::string> extra = {}, bool vault = true) {
    setenv("TZ", "CST-8", 1);
    // The worker stays off: these tests count the probes their own commands make.
    extra.insert(extra.end(), {"--cheap-kdf", "--no-quota-worker", "--clock-ms", std::to_string(kT0)});
    d.emplace(ZQ_TORVANEL_CMD, data.path(), std::nullopt, extra);
    if (!vault) return;
    auto r = d->call("create_vault", {{"password", "pw"}, {"email", "me@example.com"}, {"withRecoveryCode", false}});
    ASSERT_TRUE(r.ok()) << error_of(r);
  }
  std::string create(const char* type, const J& body) {
    auto r = d->call("create_item", {{"itemType", type}, {"data", body}});
    EXPECT_TRUE(r.ok()) << error_of(r);
    return r.ok() ? (*r.value)["id"].get<std::string>() : std::string();
  }
  J call_ok(const std::string& cmd, const J& args = J::object()) {
    auto r = d->call(cmd, args);
    EXPECT_TRUE(r.ok()) << cmd << ": " << error_of(r);
    return r.value.value_or(J());
  }
};

struct QuotaDriver : Driven {
  zq::quota::testing::StandIn server;
  void SetUp() override { start({"--quota-base", server.origin()}); }
  std::string deepseek_sub(const char* name = "DS") {
    std::string key = create("api_key", {{"name", "ds key"}, {"key", "sk-ds"}, {"provider", "deepseek"}});
    return create("ai_subscription", {{"name", name}, {"provider", "deepseek"}, {"credential_ref", key}});
  }
};

TEST_F(Driven, ListNeedsAnOpenUnlockedVaultToolsDoNot) {
  start({}, false);
  EXPECT_EQ(error_of(d->call("quota_list")), "not_initialized 本地保险库尚未创建");
  auto r = d->call("create_vault", {{"password", "pw"}, {"email", "me@example.com"}, {"withRecoveryCode", false}});
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(d->call("lock").ok());
  EXPECT_EQ(error_of(d->call("quota_list")).substr(0, 7), "locked ");
  EXPECT_EQ(error_of(d->call("quota_suggestions")).substr(0, 7), "locked ");
  EXPECT_TRUE(d->call("quota_refresh", {{"ids", J::array()}, {"interactive", true}}).ok());

  // An empty HOME: six providers in order, nothing detected.
  J providers = call_ok("quota_providers");
  ASSERT_EQ(providers.size(), 6u);
  std::vector<std::string> ids;
  for (const auto& p : providers) {
    ids.push_back(p["id"]);
    if (!p["local"].is_null()) {
      EXPECT_FALSE(p["local"]["detected"].get<bool>());
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "opencode", "kimi", "zhipu", "deepseek"}));
  EXPECT_EQ(providers[3].dump(),
            R"({"id":"kimi","label":"Kimi Code","key_provider":"kimi","local":{"credential_ref":"local:kimi-code",)"
            R"("label":"Kimi Code CLI","command":"kimi","detected":false},"experimental":true})");
  J tools = call_ok("quota_tools");
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0]["source"], "claude-code");
  EXPECT_EQ(tools[0]["state"], "not_found");
}

TEST_F(QuotaDriver, ListKeepsSnapshotBesideLaterError) {
  const std::string sub = deepseek_sub();
  const std::string reminder = create("ai_subscription", {{"name", "Other"}, {"provider", "acme"},
                                                          {"credential_ref", "gone"}, {"billing_day", 3},
                                                          {"monthly_price", "$5"}, {"plan", "Pro"}});
  auto r = d->call("quota_refresh", {{"ids", J::array()}, {"interactive", false}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(count_events(r, "quota-changed"), 2u);  // checking, then done
  server.script("/user/balance", J::array({{{"status", 503}, {"json", {{"error", {{"message", "busy"}}}}}}}));
  ASSERT_TRUE(d->call("quota_refresh", {{"ids", J::array({sub})}, {"interactive", false}}).ok());

  J list = call_ok("quota_list");
  ASSERT_EQ(list.size(), 2u);
  const J& other = list[0]["id"] == reminder ? list[0] : list[1];
  const J& ds = list[0]["id"] == sub ? list[0] : list[1];
  EXPECT_EQ(other.dump(),
            R"({"id":")" + reminder + R"(","name":"Other","provider":"acme","auto":false,"experimental":false,)"
            R"("source":{"kind":"key","label":"已删除的 API Key","local":null},"plan":"Pro","snapshot":null,)"
            R"("error":null,"checking":false,"checked_at":null,"alert_threshold":20.0,"low":false,)"
            R"("renew_on":"2024-06-03","renew_in_days":2,"monthly_price":"$5"})");
  EXPECT_FALSE(ds["snapshot"].is_null());
  EXPECT_EQ(ds["snapshot"]["windows"][0]["label"], "balance");
  EXPECT_EQ(ds["error"]["kind"], "upstream");
  EXPECT_EQ(ds["error"]["transient"], true);
  EXPECT_EQ(ds["error"]["message"].get<std::string>().rfind("服务返回错误 503：", 0), 0u);
  EXPECT_EQ(ds["checked_at"], kT0);
  EXPECT_EQ(ds["source"]["label"], "API Key · ds key");
  EXPECT_EQ(ds["auto"], true);
}

TEST_F(QuotaDriver, RefreshProbesAllOrTheListedAutomaticOnes) {
  deepseek_sub();
  std::string go = create("api_key", {{"name", "go"}, {"key", "k-go"}, {"provider", "opencode"}, {"variant", "go"}});
  create("ai_subscription", {{"name", "Go"}, {"provider", "opencode"}, {"credential_ref", go}});
  const std::string reminder = create("ai_subscription", {{"name", "R"}, {"billing_day", 20}});

  ASSERT_TRUE(d->call("quota_refresh", {{"ids", J::array()}, {"interactive", false}}).ok());
  EXPECT_EQ(server.requests("/user/balance").size(), 1u);
  EXPECT_EQ(server.requests("/zen/go/v1/usage").size(), 1u);
  // Not due again, but an explicit empty list probes everything.
  ASSERT_TRUE(d->call("quota_refresh_stale").ok());
  EXPECT_EQ(server.requests("/user/balance").size(), 1u);
  ASSERT_TRUE(d->call("quota_refresh", {{"ids", J::array()}, {"interactive", false}}).ok());
  EXPECT_EQ(server.requests("/user/balance").size(), 2u);

  auto r = d->call("quota_refresh", {{"ids", J::array({reminder})}, {"interactive", true}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.own_events().empty());
  EXPECT_EQ(server.log().size(), 4u);
  EXPECT_EQ(error_of(d->call("quota_refresh", {{"ids", J::array({reminder})}})).substr(0, 12), "invalid args");
}

TEST_F(QuotaDriver, LowBalanceNotifiesThroughTheFacility) {
  const std::string sub = deepseek_sub();
  server.script("/user/balance",
                J::array({{{"json", {{"is_available", true},
                                     {"balance_infos", J::array({{{"currency", "CNY"}, {"total_balance", "15"}}})}}}}}));
  auto r = d->call("quota_refresh", {{"ids", J::array()}, {"interactive", false}});
  auto shown = notifications(r);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].dump(), R"({"title":"DS 余量不足","body":"余额剩 15.00 CNY"})");
  EXPECT_EQ(call_ok("quota_list")[0]["low"], true);
}

TEST_F(QuotaDriver, SuggestionsSkipUsedAndPayAsYouGoKeys) {
  home.write(".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"t","expiresAt":4102444800000}})");
  deepseek_sub();  // its key is used
  create("api_key", {{"name", "kimi payg"}, {"key", "sk-m"}, {"provider", "kimi"}, {"variant", "cn"}});
  const std::string kimi = create("api_key", {{"name", " my kimi "}, {"key", "sk-kimi-x"}, {"provider", "kimi"}, {"variant", "code-cn"}});
  create("api_key", {{"name", "oa"}, {"key", "sk-proj-x"}, {"provider", "openai"}});

  J s = call_ok("quota_suggestions");
  EXPECT_EQ(s.dump(), R"([{"provider":"claude","credential_ref":"local:claude-code","name":"Claude","source":"本机 Claude Code 登录"},)"
                      R"({"provider":"kimi","credential_ref":")" + kimi + R"(","name":"Kimi Code","source":"my kimi"}])");
  J providers = call_ok("quota_providers");
  EXPECT_EQ(providers[0]["local"]["detected"], true);

  create("ai_subscription", {{"name", "C"}, {"credential_ref", "local:claude-code"}});  // reminder-only still uses it
  s = call_ok("quota_suggestions");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["credential_ref"], kimi);
}

// The answer to a request already sent, read within `limit`. A driver that
// has not answered by then, or whose memory passes `max_rss`, is ended and
// gives none: a regression fails the test instead of holding the suite or
// filling the machine's memory.
std::optional<J> guarded_answer(CmdDriver& d, std::chrono::seconds limit, std::uint64_t max_rss) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto line = d.wait_for([](const J& l) { return l.contains("ok") || l.contains("err"); },
                               std::chrono::milliseconds(200)))
      return line;
    std::uint64_t size = 0, resident = 0;
    std::ifstream("/proc/" + std::to_string(d.pid()) + "/statm") >> size >> resident;
    if (resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) > max_rss) break;
  }
  ::kill(d.pid(), SIGKILL);
  return std::nullopt;
}

// A login file that is no regular file (a FIFO, a link to a device) leaves its
// tool without a readable login, and the tools list still answers at once.
TEST_F(Driven, ToolsAnswerPastLoginFilesThatAreNoFiles) {
  home.write(".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"t","expiresAt":4102444800000}})");
  std::filesystem::create_directories(home.path() / ".codex");
  ASSERT_EQ(::mkfifo((home.path() / ".codex/auth.json").c_str(), 0600), 0);
  std::filesystem::create_directories(home.path() / ".kimi-code/credentials");
  std::filesystem::create_symlink("/dev/zero", home.path() / ".kimi-code/credentials/kimi-code.json");
  start({}, false);

  d->post_line(R"({"cmd":"quota_tools","args":{}})");
  const auto answer = guarded_answer(*d, std::chrono::seconds(60), std::uint64_t{1} << 30);
  ASSERT_TRUE(answer) << "quota_tools did not answer";
  ASSERT_TRUE(answer->contains("ok")) << answer->dump();
  EXPECT_EQ((*answer)["ok"].dump(),
            R"([{"source":"claude-code","state":"ready","binary":null,"expires_at":4102444800000},)"
            R"({"source":"codex","state":"not_logged_in","binary":null,"expires_at":null},)"
            R"({"source":"kimi-code","state":"not_logged_in","binary":null,"expires_at":null}])");
  // Later commands are not held either.
  J providers = call_ok("quota_providers");
  EXPECT_EQ(providers[0]["local"]["detected"], true);
  EXPECT_EQ(providers[1]["local"]["detected"], false);
  EXPECT_EQ(providers[3]["local"]["detected"], false);
}

// The worker as the application starts it: a new subscription announces
// "items-changed", which wakes the worker long before its (hour-long) sleep ends.
TEST(QuotaWorkerDriver, ItemChangeWakesTheWorker) {
  zq::quota::testing::TempHome home;
  zq::quota::testing::StandIn server;
  TempDir data;
  setenv("TZ", "CST-8", 1);
  CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt,
              {"--cheap-kdf", "--quota-base", server.origin(), "--quota-worker", "--quota-wake-ms", "3600000"});
  ASSERT_TRUE(d.call("create_vault", {{"password", "pw"}, {"email", "me@example.com"}, {"withRecoveryCode", false}}).ok());
  auto key = d.call("create_item", {{"itemType", "api_key"}, {"data", {{"name", "k"}, {"key", "sk-1"}, {"provider", "deepseek"}}}});
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(d.call("create_item", {{"itemType", "ai_subscription"},
                                     {"data", {{"name", "DS"}, {"provider", "deepseek"}, {"credential_ref", (*key.value)["id"]}}}})
                  .ok());
  bool probed = false;
  for (int i = 0; i < 1000 && !probed; ++i) {
    auto r = d.call("quota_list");
    ASSERT_TRUE(r.ok());
    probed = !(*r.value)[0]["snapshot"].is_null();
    if (!probed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(probed);
  EXPECT_EQ(server.requests("/user/balance").size(), 1u);
}

// ---- API-key environment export ----------------------------------------

struct Export : Driven {
  void SetUp() override { start(); }
  J env() { return call_ok("apikey_env"); }
  std::vector<std::string> names(const J& preview) {
    std::vector<std::string> out;
    for (const auto& v : preview["vars"]) out.push_back(v["env"]);
    return out;
  }
  J settings_file() {
    std::ifstream in(data.path() / "settings.json");
    return J::parse(in);
  }
};

TEST_F(Export, ConflictSettledByTheOpenAiTarget) {
  const std::string b = create("api_key", {{"name", "b-key"}, {"key", "sk-proj-bbbbbbbbbbbbbbbb"}});
  const std::string a = create("api_key", {{"name", "a-key"}, {"key", "sk-proj-aaaaaaaaaaaaaaaa"}});
  J p = env();
  EXPECT_TRUE(p["group"].is_null());
  EXPECT_EQ(p["conflicts"].dump(), R"([{"env":"OPENAI_API_KEY","names":["a-key","b-key"],"from_group":false}])");
  EXPECT_TRUE(p["vars"].empty());
  EXPECT_EQ(p["shell"], "zsh / bash");
  EXPECT_EQ(error_of(d->call("apikey_copy_env")), "conflict 这些变量名有多个 Key，先处理：OPENAI_API_KEY");

  ASSERT_TRUE(d->call("apikey_set_target", {{"tool", "openai"}, {"id", a}}).ok());
  p = env();
  EXPECT_TRUE(p["conflicts"].empty());
  EXPECT_EQ(names(p), (std::vector<std::string>{"OPENAI_BASE_URL", "OPENAI_API_KEY"}));
  EXPECT_EQ(p["vars"][0]["value"], "https://api.openai.com/v1");
  EXPECT_EQ(p["vars"][1]["tool"], "openai");
  EXPECT_EQ(p["vars"][1]["by_convention"], true);
  EXPECT_TRUE(p["vars"][1]["value"].is_null());
  EXPECT_EQ(p["vars"][1]["masked"].get<std::string>().find("aaaaaaaaaaaa"), std::string::npos);
  EXPECT_EQ(p["tools"][1]["endpoint"], "Responses · https://api.openai.com/v1");
  EXPECT_EQ(p["tools"][1]["name"], "a-key");

  auto r = d->call("apikey_copy_env");
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(*r.value, 2);
  ASSERT_EQ(r.clipboard.size(), 1u);
  EXPECT_EQ(r.clipboard[0],
            "export OPENAI_BASE_URL='https://api.openai.com/v1'\nexport OPENAI_API_KEY='sk-proj-aaaaaaaaaaaaaaaa'\n");

  // A stale choice is reported; an empty id clears the slot and the entry.
  ASSERT_TRUE(d->call("apikey_set_target", {{"tool", "claude_code"}, {"id", "nope"}}).ok());
  EXPECT_EQ(env()["tools"][0]["error"], "指定的 Key 已删除，或不在当前组和公用里");
  EXPECT_EQ(settings_file()["api_key_targets"].dump(), R"({"":{"claude_code":"nope","openai":")" + a + R"("}})");
  ASSERT_TRUE(d->call("apikey_set_target", {{"tool", "claude_code"}, {"id", ""}}).ok());
  ASSERT_TRUE(d->call("apikey_set_target", {{"tool", "openai"}}).ok());
  EXPECT_EQ(settings_file()["api_key_targets"].dump(), "{}");
  EXPECT_EQ(error_of(d->call("apikey_set_target", {{"tool", "codex"}})).substr(0, 12), "invalid args");
  (void)b;
}

TEST_F(Export, GroupKeysShadowCommonOnes) {
  auto g = d->call("group_create", {{"kind", "api_key"}, {"name", "work"}});
  ASSERT_TRUE(g.ok()) << error_of(g);
  const std::string group = *g.value;
  create("api_key", {{"name", "common"}, {"key", "sk-proj-c"}});
  create("api_key", {{"name", "orphan"}, {"key", "sk-proj-o"}, {"group_id", "deleted-group"}});
  const std::string mine = create("api_key", {{"name", "mine"}, {"key", "sk-proj-m"}, {"group_id", group}});
  const std::string other_group = create("api_key", {{"name", "elsewhere"}, {"key", "sk-proj-e"}, {"group_id", "x"}});

  // No current group: the orphan counts as a common key and contests.
  EXPECT_EQ(env()["conflicts"][0]["names"].dump(), R"(["common","elsewhere","orphan"])");

  ASSERT_TRUE(d->call("update_settings_cmd", {{"patch", {{"api_key_group", group}}}}).ok());
  J p = env();
  EXPECT_EQ(p["group"].dump(), R"({"id":")" + group + R"(","name":"work"})");
  EXPECT_TRUE(p["conflicts"].empty());
  ASSERT_EQ(p["vars"].size(), 1u);
  EXPECT_EQ(p["vars"][0]["id"], mine);
  EXPECT_EQ(p["vars"][0]["from_group"], true);
  EXPECT_EQ(p["candidates"].size(), 4u);

  ASSERT_TRUE(d->call("apikey_set_target", {{"tool", "openai"}, {"id", mine}}).ok());
  EXPECT_TRUE(settings_file()["api_key_targets"].contains(group));
  (void)other_group;
}

TEST_F(Export, ClaudeCodeVariablesAndQuoting) {
  const std::string glm = create("api_key", {{"name", "glm"}, {"key", "zk.1"}, {"provider", "zhipu"}, {"variant", "cn-coding"}});
  create("api_key", {{"name", "mine"}, {"key", "a'b"}, {"env_name", " MY_KEY "}});
  create("api_key", {{"name", "bad"}, {"key", "x"}, {"env_name", "BAD-NAME"}});
  create("api_key", {{"name", "gitee"}, {"key", "g"}, {"provider", "gitee"}});
  const std::string anth = create("api_key", {{"name", "an"}, {"key", "sk-ant-api03-x"}, {"provider", "anthropic"}});
  ASSERT_TRUE(d->call("apikey_set_target", {{"tool", "claude_code"}, {"id", glm}}).ok());
  ASSERT_TRUE(d->call("apikey_set_target", {{"tool", "openai"}, {"id", anth}}).ok());

  J p = env();
  EXPECT_EQ(p["invalid"].dump(), R"([{"name":"bad","env":"BAD-NAME"}])");
  EXPECT_EQ(p["no_env"], 1);
  EXPECT_EQ(p["tools"][1]["error"], "Anthropic 没有 OpenAI 兼容入口");
  EXPECT_EQ(p["tools"][0]["endpoint"], "Anthropic · https://open.bigmodel.cn/api/anthropic");
  EXPECT_FALSE(p["tools"][0]["note"].is_null());
  // The tool's ANTHROPIC_API_KEY replaces the anthropic key's own variable.
  EXPECT_EQ(names(p), (std::vector<std::string>{
                          "MY_KEY", "ZAI_API_KEY", "ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY",
                          "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL",
                          "ANTHROPIC_DEFAULT_HAIKU_MODEL", "CLAUDE_CODE_AUTO_COMPACT_WINDOW",
                          "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "API_TIMEOUT_MS"}));
  EXPECT_EQ(p["vars"][0]["by_convention"], false);
  EXPECT_EQ(p["vars"][1]["by_convention"], true);
  EXPECT_EQ(p["vars"][4]["masked"], "（清空）");
  EXPECT_EQ(p["vars"][5]["value"], "glm-5.3[1m]");

  auto r = d->call("apikey_copy_env");
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(*r.value, 11);
  ASSERT_EQ(r.clipboard.size(), 1u);
  const std::string& text = r.clipboard[0];
  EXPECT_EQ(text.rfind("export MY_KEY='a'\\''b'\nexport ZAI_API_KEY='zk.1'\n"
                       "export ANTHROPIC_BASE_URL='https://open.bigmodel.cn/api/anthropic'\n"
                       "export ANTHROPIC_AUTH_TOKEN='zk.1'\nexport ANTHROPIC_API_KEY=''\n",
                       0),
            0u)
      << text;
  EXPECT_TRUE(text.ends_with("export API_TIMEOUT_MS='3000000'\n")) << text;
}

TEST_F(Export, NothingToExport) {
  EXPECT_EQ(error_of(d->call("apikey_copy_env")), "bad_request 没有可以导出的变量");
  create("api_key", {{"name", "gitee"}, {"key", "g"}, {"provider", "gitee"}});
  EXPECT_EQ(error_of(d->call("apikey_copy_env")), "bad_request 没有可以导出的变量");
  ASSERT_TRUE(d->call("lock").ok());
  EXPECT_EQ(error_of(d->call("apikey_env")).substr(0, 7), "locked ");
}

}  // namespace
}  // namespace zq::app::test::quota_driver_test
