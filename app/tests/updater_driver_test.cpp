// The updater through the headless driver against the loopback download
// site: checks and their failures, the one-time announcement, the busy
// guard, and installations that replace a copy of a small program.

#include <chrono>
#include <filesystem>

#include "cmd_driver.hpp"
#include "update_fixture.hpp"

namespace zq::app::test::updater_driver_test {
namespace {

using namespace std::chrono_literals;
using zq::test::CmdDriver;
using J = CmdDriver::Json;
namespace fs = std::filesystem;

constexpr const char* kManifest = "/downloads/update.json";
// The stall limit of the tests that end in a stall: short, so they end soon,
// and still above any gap of a reply that keeps coming.
const std::vector<std::string> kShortStall{"--update-stall-ms", "1000"};

J ok(const CmdDriver::Reply& r) {
  EXPECT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
  return r.value ? *r.value : J();
}

J err(const CmdDriver::Reply& r) {
  EXPECT_TRUE(r.error.has_value()) << (r.value ? r.value->dump() : "");
  return r.error ? *r.error : J();
}

std::string platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#else
  return "linux-aarch64";
#endif
}

class UpdaterDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_.path() / "bin" / "torvanel";
    fs::create_directories(target_.parent_path());
    fs::copy_file("/bin/true", target_);
    old_ = slurp(target_);
    package_ = site_.dir() / "torvanel-0.6.0";
    spit(package_, "#!/bin/sh\necho new torvanel\n");
  }

  // A download may go 30 s without data, far more than a busy machine needs;
  // the tests of a stall shorten it with kShortStall.
  std::unique_ptr<CmdDriver> start(std::vector<std::string> extra = {}, std::optional<fs::path> target = {}) {
    std::vector<std::string> args{"--cheap-kdf",     "--update-endpoint", site_.manifest_url(), "--update-pubkey",
                                  signer_.pubkey(), "--update-target",   (target ? *target : target_).string(),
                                  "--update-stall-ms", "30000"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<CmdDriver>(ZQ_TORVANEL_CMD, data_.path(), std::nullopt, args);
  }

  // A manifest offering 0.6.0 with `signature`, and the package behind it.
  J manifest(const std::string& signature, J history = J()) {
    J m = {{"version", "0.6.0"},
           {"notes", "新功能"},
           {"pub_date", "2025-01-31T10:00:00Z"},
           {"platforms", {{platform(), {{"url", site_.origin() + "/pkg"}, {"signature", signature}}}}}};
    if (!history.is_null()) m["history"] = history;
    return m;
  }
  void offer(const std::string& comment = "version:0.6.0", J package_reply = J::object()) {
    package_reply["body_file"] = package_.string();
    site_.routes({{kManifest, {{"json", manifest(signer_.sign(package_, comment))}}}, {"/pkg", package_reply}});
  }

  Signer signer_;
  UpdateSite site_;
  TempDir dir_, data_;
  fs::path target_, package_;
  std::string old_;
};

TEST_F(UpdaterDriver, ManualCheckShowsNewerNotesAndRecordsWithoutNotice) {
  site_.routes({{kManifest,
                 {{"json", manifest("x", J::array({{{"version", "0.4.0"}, {"notes", "a"}},
                                                   {{"version", "0.5.1"}, {"notes", "b"}},
                                                   {{"version", "0.6.0"}, {"notes", "c"}},
                                                   {{"version", "0.7"}, {"notes", "d"}}}))}}}});
  auto d = start();
  J info = ok(d->call("update_info"));
  EXPECT_EQ(info.dump(), R"({"current":"0.5.0","disabled":null,"install_blocked":null,"phase":"idle",)"
                         R"("checked_at":null,"available":null,"downloaded":0,"total":null,"error":null})");
  auto r = d->call("update_check");
  info = ok(r);
  EXPECT_EQ(info["available"].dump(),
            R"({"version":"0.6.0","date":"2025-01-31","notes":[{"version":"0.5.1","date":null,"notes":"b"},)"
            R"({"version":"0.6.0","date":null,"notes":"c"}]})");
  EXPECT_TRUE(info["checked_at"].is_number_integer());
  // "checking", then the result.
  const auto events = r.own_events();
  ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(events[0]["payload"]["phase"], "checking");
  EXPECT_EQ(events[1]["payload"], info);
  for (const auto& l : r.lines) EXPECT_FALSE(l.contains("notification")) << l.dump();
  EXPECT_EQ(ok(d->call("get_settings"))["update_notified"], "0.6.0");

  // Nothing newer: the offer goes.
  site_.routes({{kManifest, {{"json", {{"version", "0.5.0"}}}}}});
  EXPECT_TRUE(ok(d->call("update_check"))["available"].is_null());
}

TEST_F(UpdaterDriver, FailedChecksKeepTheEarlierOfferAndSayWhy) {
  offer();
  auto d = start(kShortStall);
  ok(d->call("update_check"));
  struct Case {
    const char* name;
    J reply;
    std::string message_start;
  } cases[] = {
      {"404", {{"status", 404}, {"body", "no"}}, "连不上下载站，请检查网络（HTTP 状态 404"},
      {"html", {{"body", "<html>hi</html>"}, {"content_type", "text/html"}}, "下载站上还没有更新信息"},
      {"oversize", {{"body", std::string(1024 * 1024 + 1, ' ')}}, "连不上下载站，请检查网络（内容超过 1 MiB"},
      {"stall", {{"body", "{\"version\":"}, {"stall_after", 5}, {"length", 100}}, "连不上下载站，请检查网络（下载停滞"},
      {"no platform",
       {{"json", {{"version", "0.6.0"}, {"platforms", {{"linux-sparc", J::object()}}}}}},
       "新版本暂时没有适用于这台电脑的安装包"},
  };
  for (const auto& c : cases) {
    site_.routes({{kManifest, c.reply}});
    J e = err(d->call("update_check"));
    EXPECT_EQ(e["code"], "update") << c.name;
    EXPECT_TRUE(e["message"].get<std::string>().starts_with(c.message_start)) << c.name << ": " << e.dump();
    J info = ok(d->call("update_info"));
    EXPECT_EQ(info["error"], e["message"]) << c.name;
    EXPECT_EQ(info["available"]["version"], "0.6.0") << c.name;
    EXPECT_EQ(info["phase"], "idle") << c.name;
  }
}

TEST_F(UpdaterDriver, AutomaticChecksAnnounceAVersionOnce) {
  offer();
  auto d = start({"--update-worker", "--update-wake-ms", "50", "--clock-ms", "1000000"});
  auto notice = d->wait_for([](const J& l) { return l.contains("notification"); }, 20s);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ((*notice)["notification"]["title"], "Torvanel v0.6.0 可以更新了");
  EXPECT_EQ((*notice)["notification"]["body"],
            "点托盘菜单里的“更新到 v0.6.0 并重启”即可安装，更新内容见“设置 → 关于”");
  // Not due again before six hours; then checked again, but not announced.
  d->post_line(R"({"clock_ms": 1000000})");
  d->post_line(R"({"clock_ms": 22600001})");
  auto again = d->wait_for(
      [](const J& l) {
        return l.contains("notification") ||
               (l.value("event", "") == "update-changed" && l["payload"]["phase"] == "idle");
      },
      20s);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->contains("notification"));
  EXPECT_EQ(ok(d->call("get_settings"))["update_notified"], "0.6.0");
}

TEST_F(UpdaterDriver, ACheckWhileAnotherRunsIsBusy) {
  offer();
  // The site holds its answer until the test lets it go: the first check is
  // still running however long the calls below take.
  const fs::path release = dir_.path() / "release";
  site_.routes({{kManifest, {{"json", manifest("x")}, {"hold_until", release.string()}}}});
  auto d = start({"--update-worker", "--update-wake-ms", "10"});
  ASSERT_TRUE(d->wait_for(
      [](const J& l) { return l.value("event", "") == "update-changed" && l["payload"]["phase"] == "checking"; },
      20s));
  J e = err(d->call("update_check"));
  EXPECT_EQ(e.dump(), R"({"code":"busy","message":"正在检查或安装更新"})");
  EXPECT_EQ(err(d->call("update_install"))["code"], "busy");
  spit(release, "");
  EXPECT_TRUE(d->wait_for(
      [](const J& l) { return l.value("event", "") == "update-changed" && l["payload"]["phase"] == "idle"; }, 20s));
}

TEST_F(UpdaterDriver, BadSignaturesLeaveTheTargetAndTheOffer) {
  Signer stranger;
  auto d = start();
  struct Case {
    const char* name;
    std::string signature;
    const char* detail;
  } cases[] = {
      {"wrong key", stranger.sign(package_, "version:0.6.0"), "签名所用的密钥与内置公钥不符"},
      {"wrong version", signer_.sign(package_, "version:0.5.9"), "签名注明的版本 0.5.9 与提供的版本 0.6.0 不符"},
      {"no version", signer_.sign(package_, "timestamp:1"), "签名没有注明版本"},
      {"not base64", "@@@", "签名不是有效的 base64"},
  };
  for (const auto& c : cases) {
    site_.routes({{kManifest, {{"json", manifest(c.signature)}}}, {"/pkg", {{"body_file", package_.string()}}}});
    ok(d->call("update_check"));
    J e = err(d->call("update_install"));
    EXPECT_EQ(e["message"], std::string("安装包签名校验失败，已放弃安装（") + c.detail + "）") << c.name;
    EXPECT_EQ(slurp(target_), old_) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(target_.parent_path()), fs::directory_iterator()), 1);
    J info = ok(d->call("update_info"));
    EXPECT_EQ(info["available"]["version"], "0.6.0");
    EXPECT_EQ(info["phase"], "idle");
  }
}

TEST_F(UpdaterDriver, InstallReportsProgressSparinglyReplacesLocksAndRestarts) {
  offer("timestamp:1\tversion:0.6.0", {{"chunks", 10}, {"gap_ms", 10}});
  auto d = start();
  ok(d->call("create_vault", {{"password", "pw"}, {"email", "a@example.com"}, {"withRecoveryCode", false}}));
  ASSERT_EQ(ok(d->call("status"))["unlocked"], true);
  // No earlier check: the installation checks first.
  const auto began = std::chrono::steady_clock::now();
  auto r = d->call("update_install");
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(r.ok()) << r.error->dump();
  std::vector<std::string> phases;
  int progress = 0;
  bool restarted = false, locked_before_restart = false;
  for (const auto& l : r.lines) {
    if (l.value("event", "") == "update-changed") {
      const std::string phase = l["payload"]["phase"];
      if (phase == "downloading" && l["payload"]["downloaded"] > 0) ++progress;
      if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    if (l.value("event", "") == "vault-changed" && !restarted) locked_before_restart = true;
    if (l.contains("restart")) {
      restarted = true;
      EXPECT_EQ(l["restart"], target_.string());
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"checking", "idle", "downloading", "installing"}));
  // Progress at most once per 150 ms: ten chunks within about 100 ms report
  // the first only. A busy machine may spread them out; the bound follows the
  // time the whole installation took, which the download cannot exceed.
  EXPECT_GE(progress, 1);
  EXPECT_LE(progress, 1 + took / 150ms) << "the installation took " << (took / 1ms) << " ms";
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(locked_before_restart);
  EXPECT_EQ(slurp(target_), slurp(package_));
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(ok(d->call("status"))["unlocked"], false);
  J info = ok(d->call("update_info"));
  EXPECT_EQ(info["phase"], "installing");
  EXPECT_EQ(info["downloaded"], fs::file_size(package_));
}

TEST_F(UpdaterDriver, ARestartThatFailsIsAnErrorAndFreesTheUpdater) {
  offer("timestamp:1\tversion:0.6.0");
  auto d = start({"--refuse-restart"});
  ok(d->call("create_vault", {{"password", "pw"}, {"email", "a@example.com"}, {"withRecoveryCode", false}}));
  auto r = d->call("update_install");
  EXPECT_EQ(err(r).dump(),
            R"({"code":"update","message":"新版本已装好，但无法自动重启（Exec format error），请手动重启"})");
  // The sync status the lock sets may be announced after the updater's last
  // word on a busy machine: only the command's own events are in order.
  const auto own = r.own_events();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.back()["event"], "update-changed");
  EXPECT_EQ(own.back()["payload"]["phase"], "idle");
  // Installed and locked all the same; the updater is free for another go.
  EXPECT_EQ(slurp(target_), slurp(package_));
  EXPECT_EQ(ok(d->call("status"))["unlocked"], false);
  J info = ok(d->call("update_info"));
  EXPECT_EQ(info["phase"], "idle");
  EXPECT_EQ(info["error"], "新版本已装好，但无法自动重启（Exec format error），请手动重启");
  EXPECT_EQ(ok(d->call("update_check"))["available"]["version"], "0.6.0");
}

TEST_F(UpdaterDriver, RefusalsBeforeAnyDownload) {
  // A copy the package manager owns: refused, nothing changes.
  {
    offer();
    auto d = start({}, fs::path("/usr/bin/torvanel-test-copy"));
    EXPECT_EQ(ok(d->call("update_info"))["install_blocked"], "这份 Torvanel 由系统软件包管理器安装，请用它来更新");
    auto r = d->call("update_install");
    EXPECT_EQ(err(r).dump(), R"({"code":"unsupported","message":"这份 Torvanel 由系统软件包管理器安装，请用它来更新"})");
    EXPECT_TRUE(r.own_events().empty()) << ::testing::PrintToString(r.lines);
    // The check still works and its announcement says where the notes are.
    EXPECT_EQ(ok(d->call("update_check"))["available"]["version"], "0.6.0");
  }
  // Nothing newer: up to date, with the inner check's time set.
  site_.routes({{kManifest, {{"json", {{"version", "0.5.0"}}}}}});
  auto d = start(kShortStall);
  EXPECT_EQ(err(d->call("update_install")).dump(), R"({"code":"up_to_date","message":"已经是最新版本"})");
  J info = ok(d->call("update_info"));
  EXPECT_TRUE(info["checked_at"].is_number_integer());
  EXPECT_EQ(info["phase"], "idle");
  // A stalled download, and a package announced above 256 MiB (refused
  // before reading): the offer stays for another try.
  for (const auto& [reply, start_of] : {std::pair{J{{"stall_after", 3}}, "连不上下载站，请检查网络（下载停滞"},
                                        std::pair{J{{"length", 268435457}}, "连不上下载站，请检查网络（内容超过 256 MiB"}}) {
    offer("version:0.6.0", reply);
    ok(d->call("update_check"));
    J e = err(d->call("update_install"));
    EXPECT_TRUE(e["message"].get<std::string>().starts_with(start_of)) << e.dump();
    EXPECT_EQ(slurp(target_), old_);
    EXPECT_EQ(ok(d->call("update_info"))["available"]["version"], "0.6.0");
  }
  offer();
  ASSERT_TRUE(d->call("update_install").ok());
  EXPECT_EQ(slurp(target_), slurp(package_));
}

TEST_F(UpdaterDriver, ATrickledDownloadEndsAndFreesTheUpdater) {
  // A byte every 150 ms: never a stall, but nowhere near the minimum rate;
  // the whole package would take some four seconds.
  offer("version:0.6.0", {{"chunks", 29}, {"gap_ms", 150}});
  auto d = start({"--update-min-rate-bytes", "1000", "--update-rate-window-ms", "300"});
  ok(d->call("update_check"));
  J e = err(d->call("update_install"));
  EXPECT_EQ(e["message"], "连不上下载站，请检查网络（下载太慢，300 毫秒内收到的数据不足 1000 字节，已放弃）");
  EXPECT_EQ(slurp(target_), old_);
  J info = ok(d->call("update_info"));
  EXPECT_EQ(info["phase"], "idle");
  EXPECT_EQ(info["available"]["version"], "0.6.0");
  EXPECT_EQ(ok(d->call("update_check"))["available"]["version"], "0.6.0");  // not busy
}

TEST_F(UpdaterDriver, CancelStopsADownloadThatHangs) {
  // Three bytes, then nothing: only a cancel ends it before the stall limit.
  offer("version:0.6.0", {{"stall_after", 3}});
  auto d = start({"--update-stall-ms", "600000"});
  ok(d->call("update_check"));
  EXPECT_EQ(ok(d->call("update_cancel")), false);  // nothing to cancel
  d->post_line(R"({"menu": "update"})");
  ASSERT_TRUE(d->wait_for(
      [](const J& l) {
        return l.value("event", "") == "update-changed" && l["payload"]["phase"] == "downloading" &&
               l["payload"]["downloaded"] == 3;
      },
      20s));
  const auto is_idle = [](const J& l) {
    return l.value("event", "") == "update-changed" && l["payload"]["phase"] == "idle";
  };
  const auto cancelled = d->call("update_cancel");
  EXPECT_EQ(ok(cancelled), true);
  // The download may end before the cancel's own answer is written: its
  // event then came with that answer.
  std::optional<J> idle;
  for (const auto& e : cancelled.events)
    if (is_idle(e)) idle = e;
  if (!idle) idle = d->wait_for(is_idle, 20s);
  ASSERT_TRUE(idle.has_value());
  EXPECT_TRUE((*idle)["payload"]["error"].is_null());
  EXPECT_EQ((*idle)["payload"]["downloaded"], 0);
  EXPECT_EQ(slurp(target_), old_);
  EXPECT_EQ(std::distance(fs::directory_iterator(target_.parent_path()), fs::directory_iterator()), 1);
  // The offer stays for another go.
  offer();
  ASSERT_TRUE(d->call("update_install").ok());
  EXPECT_EQ(slurp(target_), slurp(package_));
}

TEST_F(UpdaterDriver, OpensTheDownloadPage) {
  auto d = start();
  auto r = d->call("update_open_site");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.opened.size(), 1u);
  EXPECT_EQ(r.opened[0]["url"], "https://torvanel.app/#download");
}

}  // namespace
}  // namespace zq::app::test::updater_driver_test
