// The one start-up, seen through the headless driver: with no worker option
// every worker of the application runs (the agent, the sync worker, the
// quota worker, ...); a worker a test turns off leaves its commands with an
// error, never a silent success; the option list is complete.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"
#include "loopback_sync_server.hpp"
#include "quota_stand_in.hpp"

namespace zq::app::test {
namespace {

using namespace std::chrono_literals;
using zq::test::CmdDriver;
using J = CmdDriver::Json;

constexpr auto kLong = 20s;

std::string why(const CmdDriver::Reply& r) { return r.error ? r.error->dump() : std::string(); }

// The agent binds its socket on a thread of its own, so right after start-up
// its information may still say "starting": this asks until it runs (or the
// time is up) and answers the last information.
J agent_info_once_running(CmdDriver& d) {
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  for (;;) {
    auto r = d.call("ssh_agent_info");
    if (!r.ok()) return J{{"error", why(r)}};
    if ((*r.value)["running"] == true || std::chrono::steady_clock::now() > deadline) return *r.value;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(StartupDriver, EveryWorkerRunsWithoutAnyWorkerOption) {
  zq::sync::testing::LoopbackServer sync_server;
  zq::quota::testing::TempHome quota_home;
  zq::quota::testing::StandIn quota_server;
  TempDir data;
  CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt,
              {"--cheap-kdf", "--server", sync_server.url(), "--quota-base", quota_server.origin()});

  // The agent, in the default mode, listening beside the vault.
  const J agent = agent_info_once_running(d);
  EXPECT_EQ(agent["mode"], "agent");
  EXPECT_EQ(agent["running"], true) << agent.dump();
  EXPECT_EQ(agent["endpoint"], (data.path() / "agent.sock").string());

  // The sync worker: a linked vault gets its first cycle without sync_now.
  ASSERT_TRUE(d.call("create_vault", {{"password", "pw"}, {"email", "me@example.com"}, {"withRecoveryCode", false}}).ok());
  auto linked = d.call("sync_connect",
                       {{"email", "me@example.com"}, {"password", "pw"}, {"inviteCode", ""}, {"mode", "register"}});
  ASSERT_TRUE(linked.ok()) << why(linked);
  auto cycle_ended = [](const J& l) {
    return l.value("event", "") == "sync-status" && l["payload"]["phase"] == "idle" &&
           !l["payload"]["last_sync_at"].is_null();
  };
  // The first cycle may end before the connect command has answered.
  const bool synced = std::ranges::any_of(linked.events, cycle_ended) || d.wait_for(cycle_ended, kLong).has_value();
  EXPECT_TRUE(synced) << "no sync cycle ended";

  // The quota worker: a new subscription is probed without quota_refresh.
  auto key = d.call("create_item", {{"itemType", "api_key"}, {"data", {{"name", "k"}, {"key", "sk-1"}, {"provider", "deepseek"}}}});
  ASSERT_TRUE(key.ok()) << why(key);
  ASSERT_TRUE(d.call("create_item", {{"itemType", "ai_subscription"},
                                     {"data", {{"name", "DS"}, {"provider", "deepseek"}, {"credential_ref", (*key.value)["id"]}}}})
                  .ok());
  EXPECT_TRUE(d.poll("quota_list", [](const J& list) { return !list[0]["snapshot"].is_null(); }, kLong));

  // The updater, with no update site given: a check fails at once, on loopback.
  auto check = d.call("update_check");
  ASSERT_TRUE(check.error) << "a check without an update site succeeded";
  EXPECT_EQ((*check.error)["code"], "update");
  EXPECT_EQ(d.finish(), 0);
}

// A worker a test turned off answers its command's error, never null.
TEST(StartupDriver, SyncNowWithoutTheSyncWorkerIsAnError) {
  TempDir data;
  {
    CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, {"--no-sync-worker"});
    auto r = d.call("sync_now");
    EXPECT_FALSE(r.ok());
    ASSERT_TRUE(r.error.has_value());
    EXPECT_NE(r.error->dump().find("SyncHandle"), std::string::npos) << r.error->dump();
  }
  CmdDriver d(ZQ_TORVANEL_CMD, data.path());
  auto r = d.call("sync_now");
  ASSERT_TRUE(r.ok()) << why(r);
  EXPECT_TRUE(r.value->is_null());
}

// The old opt-in switches still parse (and change nothing).
TEST(StartupDriver, OldWorkerSwitchesAreAccepted) {
  TempDir data;
  CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt,
              {"--ssh-agent", "--quota-worker", "--update-worker", "--sync-worker", "--file-hub"});
  const J agent = agent_info_once_running(d);
  EXPECT_EQ(agent["running"], true) << agent.dump();
}

// `command` run through the shell: its exit status and standard error.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1 >/dev/null").c_str(), "r");
  if (p == nullptr) return {-1, out};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(StartupDriver, UsageListsEveryOptionOneALine) {
  FILE* p = ::popen((std::string(ZQ_TORVANEL_CMD) + " --help").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string help;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) help.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  for (const char* option :
       {"--data", "--config", "--secret-service", "--cheap-kdf", "--save-answer", "--no-ssh-agent", "--confirm ",
        "--confirm-ms", "--unlock-ms", "--prompt-gap-ms", "--cache-load-ms", "--secrets-idle-ms", "--secrets-pending-ms",
        "--quota-base", "--no-quota-worker", "--quota-wake-ms", "--clock-ms", "--update-endpoint", "--update-pubkey",
        "--update-target", "--no-update-worker", "--update-wake-ms", "--update-stall-ms", "--refuse-restart",
        "--refuse-vault-move", "--refuse-wipe-delete", "--hosting-endpoint", "--server", "--no-sync-worker",
        "--sync-timing", "--sync-root-ca", "--no-file-hub", "--file-period-ms", "--metered"}) {
    EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option << " is not listed";
  }
  for (const char* group : {"SSH agent:", "Secret-file checker:", "Quota:", "Updater:", "Repository listings:", "Sync:",
                            "File transfers:"})
    EXPECT_NE(help.find(std::string("\n") + group + "\n"), std::string::npos) << group;

  // Any usage error: status 2 and the same list on standard error.
  for (const char* bad : {" --data", " --data /nonexistent --no-such-option", " --data /nonexistent --hosting-endpoint x"}) {
    auto [status, err] = run(std::string(ZQ_TORVANEL_CMD) + bad);
    EXPECT_EQ(status, 2) << bad;
    EXPECT_EQ(err, help) << bad;
  }
}

}  // namespace
}  // namespace zq::app::test
