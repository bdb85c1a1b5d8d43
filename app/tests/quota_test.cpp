// The quota module in process: subscription bodies and renewal dates, the
// low-quota texts, and the probe pass against the loopback stand-in of the
// providers with a real vault, a fixed clock and recorded notifications.

#include <stdlib.h>
#include <time.h>

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include <zq/app/clock.hpp>
#include <zq/app/log.hpp>
#include <zq/app/quota.hpp>
#include <zq/app/vault_access.hpp>

#include "app_fixture.hpp"
#include "quota_stand_in.hpp"

namespace zq::app::test::quota_test {
namespace {

using namespace std::chrono;
using nlohmann::json;
using quota::Sub;
using zq::quota::ProviderId;

// 2024-06-01 10:00 in UTC+8, the zone every test here runs in.
constexpr std::int64_t kT0 = 1717207200000;
constexpr std::int64_t kMin = 60'000;

// POSIX writes the offset with its sign reversed, so "CST-8" is eight hours ahead of UTC. tzset
// makes the C library pick up the new value; it holds for the whole process and is not put back
// after a test.
void china_time() {
  setenv("TZ", "CST-8", 1);
  tzset();
}

quota::Date ymd(int y, unsigned m, unsigned d) { return quota::Date{year{y}, month{m}, day{d}}; }

// Checks how loosely typed bodies are normalised. Bad values fall back to a default and never fail
// the parse: a body that is an array still yields a subscription with the placeholder name and
// threshold 20.
TEST(QuotaSub, ParseTable) {
  struct Case {
    const char* body;
    const char* name;
    const char* provider;
    std::optional<ProviderId> id;
    bool is_auto;
    double threshold;
    std::optional<std::uint32_t> billing_day;
    std::optional<std::string> price;
  };
  // Thresholds may be numeric strings; negative, null or non-numeric ones become 20, while 0 is
  // kept. Billing days lose their fraction (31.9 gives 31) and must land in 1 to 31, so 0, 32 and
  // -1 give none. A price counts only as a string and is trimmed. is_auto needs both a known
  // provider and a credential_ref that is not blank, which is why the deepseek row is false.
  const Case cases[] = {
      {R"({"name":"  ","provider":"Kimi","credential_ref":"local:kimi-code"})", "未命名订阅", "Kimi",
       ProviderId::Kimi, true, 20, {}, {}},
      {R"({"name":"a","alert_threshold":"15.5","billing_day":31.9})", "a", "", {}, false, 15.5, 31, {}},
      {R"({"name":"b","alert_threshold":-3,"billing_day":"15"})", "b", "", {}, false, 20, 15, {}},
      {R"({"name":"c","alert_threshold":"x","billing_day":0,"monthly_price":20})", "c", "", {}, false, 20, {}, {}},
      {R"({"name":"d","alert_threshold":null,"billing_day":32,"monthly_price":" ¥20 "})", "d", "", {}, false, 20, {},
       "¥20"},
      {R"({"name":"e","alert_threshold":0,"billing_day":-1,"provider":"GLM"})", "e", "GLM", {}, false, 0, {}, {}},
      {R"({"provider":"deepseek","billing_day":"abc","credential_ref":"  "})", "未命名订阅", "deepseek",
       ProviderId::DeepSeek, false, 20, {}, {}},
      {R"([1,2])", "未命名订阅", "", {}, false, 20, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Sub s = Sub::parse("id1", json::parse(c.body));
    EXPECT_EQ(s.id, "id1");
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.provider, c.provider);
    EXPECT_EQ(s.provider_id, c.id);
    EXPECT_EQ(s.is_auto(), c.is_auto);
    EXPECT_EQ(s.alert_threshold, c.threshold);
    EXPECT_EQ(s.billing_day, c.billing_day);
    EXPECT_EQ(s.monthly_price, c.price);
  }
}

// A valid renew_at that is today or later wins over billing_day; a past or malformed one is
// ignored and billing_day decides. With renew_at 2024-05-31 and day 1, asking on 2 June gives 1
// July, since 1 June has passed.
TEST(QuotaSub, NextRenewalTable) {
  struct Case {
    const char* body;
    quota::Date today;
    std::optional<quota::Date> expected;
  };
  // Day 31 is clamped to the length of the month: 29 February in 2024, 30 April. A day already
  // past rolls into the next month and, in December, into the next year. 2024-02-30 has the right
  // shape but is no real date, so it gives nothing.
  const Case cases[] = {
      {R"({"billing_day":31})", ymd(2024, 2, 10), ymd(2024, 2, 29)},
      {R"({"billing_day":31})", ymd(2024, 3, 31), ymd(2024, 3, 31)},
      {R"({"billing_day":31})", ymd(2024, 4, 2), ymd(2024, 4, 30)},
      {R"({"billing_day":5})", ymd(2024, 12, 20), ymd(2025, 1, 5)},
      {R"({"renew_at":"2024-06-09","billing_day":1})", ymd(2024, 6, 1), ymd(2024, 6, 9)},
      {R"({"renew_at":" 2024-06-01 "})", ymd(2024, 6, 1), ymd(2024, 6, 1)},
      {R"({"renew_at":"2024-05-31","billing_day":1})", ymd(2024, 6, 1), ymd(2024, 6, 1)},
      {R"({"renew_at":"2024-05-31","billing_day":1})", ymd(2024, 6, 2), ymd(2024, 7, 1)},
      {R"({"renew_at":"2024-05-31"})", ymd(2024, 6, 1), std::nullopt},
      {R"({"renew_at":"2024/06/09"})", ymd(2024, 6, 1), std::nullopt},
      {R"({"renew_at":"2024-02-30"})", ymd(2024, 2, 1), std::nullopt},
      {R"({})", ymd(2024, 6, 1), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " " + quota::date_text(c.today));
    EXPECT_EQ(Sub::parse("x", json::parse(c.body)).next_renewal(c.today), c.expected);
  }
}

// The provider is matched without regard to case, the variant exactly: "KIMI" with "code-cn" is
// accepted, "kimi" with "Code-CN" is not. For kimi and zhipu the plain "cn" variant gives no
// provider; the coding variants do.
TEST(QuotaSub, KeyProviderTable) {
  struct Case {
    const char* provider;
    const char* variant;
    std::optional<ProviderId> expected;
  };
  const Case cases[] = {
      {"KIMI", "code-cn", ProviderId::Kimi},    {"kimi", "Code-CN", {}},           {"kimi", "cn", {}},
      {"kimi", "code-intl", ProviderId::Kimi},  {"zhipu", "cn-coding", ProviderId::Zhipu},
      {"zhipu", "cn", {}},                      {"opencode", "go", ProviderId::OpenCode},
      {"deepseek", "", ProviderId::DeepSeek},   {"openai", "", {}},                {"claude", "", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + "/" + c.variant);
    EXPECT_EQ(quota::subscription_provider(c.provider, c.variant), c.expected);
  }
}

// The text shows what is left, not what is used: 92 used reads as 8%. A reset on the same local
// day shows only the time, any other day adds the date, so the result depends on the zone set
// first.
TEST(QuotaTexts, LowBodies) {
  china_time();
  using zq::quota::Window;
  using zq::quota::WindowLabel;
  Window weekly{WindowLabel::of(WindowLabel::Name::Weekly), zq::quota::PercentKind{}, 92.0, std::nullopt};
  weekly.resets_at = 1717376400000;  // 2024-06-03 09:00 +8
  EXPECT_EQ(quota::low_body(weekly, kT0), "每周额度剩 8%，6月3日 09:00 重置");
  weekly.resets_at = kT0 + 90 * kMin;
  EXPECT_EQ(quota::low_body(weekly, kT0), "每周额度剩 8%，11:30 重置");
  // 2880 minutes are exactly two days and are worded as days, while 90 stays in minutes. With no
  // used percentage the text is just the label, without a remaining amount.
  Window minutes{WindowLabel::of_minutes(2880), zq::quota::PercentKind{}, std::nullopt, std::nullopt};
  EXPECT_EQ(quota::low_body(minutes, kT0), "2 天额度");
  EXPECT_EQ(quota::low_body(Window{WindowLabel::of_minutes(90), zq::quota::PercentKind{}, 99.6, {}}, kT0),
            "90 分钟额度剩 0%");
  auto money = Window::money(WindowLabel::of(WindowLabel::Name::Balance), "CNY", 15);
  EXPECT_EQ(quota::low_body(money, kT0), "余额剩 15.00 CNY");
}

// Time stands still until a test stores a new value in ms, so due times can be compared exactly.
// The value is atomic because a worker thread may read it too.
class FixedClock : public WallClock {
 public:
  std::int64_t now_ms() override { return ms.load(); }
  std::atomic<std::int64_t> ms{kT0};
};

using zq::test::RecordingNotifier;

struct LogCapture {
  // Must be declared before sink, which keeps a reference to this stream and is built from it; the
  // reverse order of destruction then ends the sink member first. The destructor detaches the sink
  // from the shared set, so later log lines are not written to a dead stream.
  std::ostringstream out;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  LogCapture() { log::sinks()->add_sink(sink); }
  ~LogCapture() { log::sinks()->remove_sink(sink); }
  std::string text() {
    log::get("quota")->flush();
    return out.str();
  }
};

// One scripted reply holding a single CNY balance. The amount is passed as a string such as
// "15.00", not as a number, and the extra braces around the currency object make balance_infos an
// array of one.
json balance(const char* amount) {
  return {{"json", {{"is_available", true}, {"balance_infos", {{{"currency", "CNY"}, {"total_balance", amount}}}}}}};
}

struct QuotaPass : ::testing::Test {
  zq::quota::testing::StandIn server;
  zq::quota::testing::TempHome home;
  AppFixture f;
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
  std::shared_ptr<RecordingNotifier> notes = std::make_shared<RecordingNotifier>();
  std::shared_ptr<quota::QuotaHub> hub;
  std::mutex seen_mutex;
  // One flag for each probe that got as far as config.fetch. A subscription turned down earlier,
  // for instance for a blank key, leaves no entry here.
  std::vector<bool> interactive_seen;
  // Optional hook that runs inside the fetch, just before the real request, so a test can change
  // state in the middle of a pass.
  std::function<void()> before_probe;

  // Registers the fixed clock and the recorder under their interface types, and the hub both as
  // itself and as QuotaHook. No worker is spawned here: passes run when a test calls pass().
  void SetUp() override {
    china_time();
    f.create_vault();
    f.app.registry().put<WallClock>(clock);
    f.app.registry().put<Notifier>(notes);
    quota::QuotaConfig config;
    config.probe.hosts = zq::quota::Hosts::all_at(server.origin());
    config.fetch = [this, options = config.probe](ProviderId p, const quota::Credential& c, bool interactive) {
      {
        // The lock covers only the push. It is released before the hook and the request, so
        // neither runs with seen_mutex held.
        std::lock_guard lock(seen_mutex);
        interactive_seen.push_back(interactive);
      }
      if (before_probe) before_probe();
      return zq::quota::fetch(p, c, interactive, options);
    };
    hub = std::make_shared<quota::QuotaHub>(f.app, config);
    f.app.registry().put(hub);
    f.app.registry().put<QuotaHook>(hub);
  }

  // A failed create is recorded as a test failure and returns an empty id; the test goes on.
  std::string add(vault::ItemType type, const json& body) {
    auto s = f.state->vault->create_item(type, body);
    EXPECT_TRUE(s) << s.error().message();
    return s ? s->id : std::string();
  }
  // A DeepSeek key and a subscription on it.
  std::string deepseek(const json& extra = json::object()) {
    std::string key = add(vault::ItemType::ApiKey, {{"name", "ds key"}, {"key", "sk-test"}, {"provider", "deepseek"}});
    json body = {{"name", "DS"}, {"provider", "deepseek"}, {"credential_ref", key}};
    // Keys in extra replace the defaults of the same name.
    body.update(extra);
    return add(vault::ItemType::AiSubscription, body);
  }
  // Three ways to choose the work. No list probes only what is due; pass({{id}}) probes that
  // subscription even before its time; pass({{}}) is a list that is present but empty, and probes
  // them all whether due or not.
  void pass(std::optional<std::vector<std::string>> ids = std::nullopt, bool interactive = false) {
    quota::run(f.app, *hub, ids, interactive);
  }
  // Returns a copy, so the caller can inspect it without the lock. at() throws for an unknown id,
  // so a pass or sync_entries must have created the entry first.
  quota::Entry entry(const std::string& id) {
    std::lock_guard lock(hub->entries_mutex);
    return hub->entries.at(id);
  }
  std::size_t probes(const std::string& path) { return server.requests(path).size(); }
  // Reading also clears, so each call covers only the probes since the previous one.
  std::vector<bool> seen() {
    std::lock_guard lock(seen_mutex);
    return std::exchange(interactive_seen, {});
  }
  // Separates a failed read, which fails the test, from a value that is simply absent; both come
  // back as nullopt.
  std::optional<std::string> device_local(const std::string& id, const char* key) {
    auto v = f.state->vault->device_local(id, key);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
};

TEST_F(QuotaPass, FirstPassInteractiveThenScheduleByResult) {
  const std::string sub = deepseek();
  server.script("/user/balance", json::array({{{"drop", true}}, {{"drop", true}}, {{"drop", true}}}));

  pass();  // due at once, first pass with work: interactive; network failure 1
  EXPECT_EQ(seen(), std::vector<bool>{true});
  EXPECT_EQ(entry(sub).error->kind, zq::quota::ProbeError::Kind::Network);
  EXPECT_EQ(entry(sub).next_due, kT0 + 2 * kMin);

  // Not due yet: nothing is probed.
  clock->ms = kT0 + 2 * kMin - 1;
  pass();
  EXPECT_TRUE(seen().empty());

  // The delay doubles with each network failure. Counted in minutes from kT0: failure at 0 is due
  // at 2, failure at 2 is due at 6, failure at 6 is due at 14. The success at 14 clears the count
  // and returns to the 30 minute interval, due at 44.
  const std::int64_t backoff[] = {4, 8};
  std::int64_t t = kT0 + 2 * kMin;
  for (std::int64_t minutes : backoff) {
    clock->ms = t;
    pass();
    EXPECT_EQ(seen(), std::vector<bool>{false});
    EXPECT_EQ(entry(sub).next_due, t + minutes * kMin);
    t += minutes * kMin;
  }
  EXPECT_EQ(entry(sub).failures, 3u);

  clock->ms = t;
  pass();
  const auto ok = entry(sub);
  EXPECT_FALSE(ok.error);
  ASSERT_TRUE(ok.snapshot);
  EXPECT_EQ(ok.failures, 0u);
  EXPECT_EQ(ok.next_due, t + 30 * kMin);
  EXPECT_EQ(ok.checked_at, t);
  EXPECT_FALSE(ok.checking);
  EXPECT_TRUE(device_local(sub, "quota_snapshot"));
}

TEST_F(QuotaPass, ExpiredLoginRetriesAfterFiveMinutes) {
  // expiresAt is long past, so the login counts as expired.
  home.write(".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":1000}})");
  const std::string sub =
      add(vault::ItemType::AiSubscription, {{"name", "C"}, {"provider", "claude"}, {"credential_ref", "local:claude-code"}});
  {
    std::lock_guard lock(f.state->settings_mutex);
    f.state->settings.quota_poll_minutes = 1;  // behaves as 5
  }
  pass();
  EXPECT_EQ(entry(sub).error->kind, zq::quota::ProbeError::Kind::Expired);
  EXPECT_EQ(entry(sub).next_due, kT0 + 5 * kMin);
  // A rejected key (no retry hurry) waits the interval, which is at least 5.
  const std::string ds = deepseek();
  server.script("/user/balance", json::array({{{"status", 401}}}));
  pass({{ds}});
  EXPECT_EQ(entry(ds).error->kind, zq::quota::ProbeError::Kind::Rejected);
  EXPECT_EQ(entry(ds).next_due, kT0 + 5 * kMin);
}

// The first pass succeeds and is next due after 30 minutes; naming the id forces the second one a
// minute later, which fails with 500 and leaves an error beside the old snapshot.
TEST_F(QuotaPass, ChangedCredentialResetsScheduleKeepsSnapshot) {
  const std::string sub = deepseek();
  pass();
  ASSERT_TRUE(entry(sub).snapshot);
  clock->ms = kT0 + kMin;
  server.script("/user/balance", json::array({{{"status", 500}}}));
  pass({{sub}});
  EXPECT_TRUE(entry(sub).error);
  EXPECT_EQ(entry(sub).failures, 1u);

  const std::string other = add(vault::ItemType::ApiKey, {{"name", "k2"}, {"key", "sk-2"}, {"provider", "deepseek"}});
  ASSERT_TRUE(f.state->vault->update_item(sub, {{"name", "DS"}, {"provider", "deepseek"}, {"credential_ref", other}}));
  {
    // Held across both calls, so the list handed to sync_entries still matches the vault.
    std::lock_guard v(f.state->vault_mutex);
    auto list = quota::subs(*f.state->vault);
    ASSERT_TRUE(list);
    quota::sync_entries(*f.state->vault, *hub, *list);
  }
  // The new credential_ref wipes what belonged to the old key: error, failure count and due time.
  // A next_due of 0 makes it due at the very next pass. The last snapshot and its check time stay,
  // so there is still something to show.
  const auto e = entry(sub);
  EXPECT_EQ(e.next_due, 0);
  EXPECT_EQ(e.failures, 0u);
  EXPECT_FALSE(e.error);
  EXPECT_TRUE(e.snapshot);
  EXPECT_EQ(e.checked_at, kT0 + kMin);
}

// With the default threshold of 20, 15.00 is low and announced, 14.00 is still low but already
// marked, 30.00 clears the mark, and 10.00 is announced again. The clock never moves, hence the
// forced passes.
TEST_F(QuotaPass, LowBalanceAnnouncedOnceUntilRecovery) {
  const std::string sub = deepseek();
  server.script("/user/balance", json::array({balance("15.00"), balance("14.00"), balance("30.00"), balance("10.00")}));
  std::vector<std::vector<std::string>> shown;
  for (int i = 0; i < 4; ++i) {
    pass({{}});
    shown.push_back(notes->take());
    if (i == 0) {
      EXPECT_TRUE(entry(sub).low);
      EXPECT_EQ(hub->low_count(), 1u);
      // The stored value is a JSON array whose strings are themselves JSON text, which explains
      // the inner escaped quotes.
      EXPECT_EQ(device_local(sub, "quota_alerted"), R"(["\"balance\""])");
    }
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(shown[0], V{"DS 余量不足｜余额剩 15.00 CNY"});
  EXPECT_EQ(shown[1], V{});
  EXPECT_EQ(shown[2], V{});
  EXPECT_EQ(shown[3], V{"DS 余量不足｜余额剩 10.00 CNY"});
}

// The mark is stored even while notifications are off, so switching them on later does not
// announce a shortage that was already known.
TEST_F(QuotaPass, NotificationsOffMarkSilently) {
  const std::string sub = deepseek();
  {
    std::lock_guard lock(f.state->settings_mutex);
    f.state->settings.quota_notify = false;
  }
  server.script("/user/balance", json::array({balance("5.00"), balance("5.00")}));
  pass({{}});
  EXPECT_TRUE(notes->take().empty());
  EXPECT_EQ(device_local(sub, "quota_alerted"), R"(["\"balance\""])");
  {
    std::lock_guard lock(f.state->settings_mutex);
    f.state->settings.quota_notify = true;
  }
  pass({{}});
  EXPECT_TRUE(notes->take().empty());  // still low, already marked
}

// Zero days switches reminders off, even for a plan renewing today. With three days, Plan (0 days
// away) and Later (2 days away) both qualify, and the stored mark keeps the third pass quiet.
TEST_F(QuotaPass, RenewalRemindedOnceWithinDays) {
  // Reminder-only: no provider, renewing today (1 June).
  const std::string sub =
      add(vault::ItemType::AiSubscription, {{"name", "Plan"}, {"billing_day", 1}, {"monthly_price", "¥20"}});
  const std::string later = add(vault::ItemType::AiSubscription, {{"name", "Later"}, {"billing_day", 3}});
  {
    std::lock_guard lock(f.state->settings_mutex);
    f.state->settings.quota_renew_days = 0;
  }
  pass();
  EXPECT_TRUE(notes->take().empty());
  {
    std::lock_guard lock(f.state->settings_mutex);
    f.state->settings.quota_renew_days = 3;
  }
  pass();  // no jobs: the renewal check still runs
  using V = std::vector<std::string>;
  auto shown = notes->take();
  std::sort(shown.begin(), shown.end());  // both items changed within the same millisecond
  EXPECT_EQ(shown, (V{"Later 即将续费｜2 天后（6月3日）续费", "Plan 即将续费｜今天续费，¥20"}));
  EXPECT_EQ(device_local(sub, "quota_renew_notified"), "2024-06-01");
  pass();
  EXPECT_TRUE(notes->take().empty());
  (void)later;
}

// Dropping the entries on lock loses no results: they come back from the snapshots stored in the
// vault, with the low flag worked out again before any new probe.
TEST_F(QuotaPass, LockAndUnlockRebuildEntriesFromStoredSnapshots) {
  const std::string sub = deepseek();
  server.script("/user/balance", json::array({balance("12.00"), balance("12.00")}));
  pass();
  EXPECT_EQ(seen(), std::vector<bool>{true});
  pass({{}});
  EXPECT_EQ(seen(), std::vector<bool>{false});
  const auto before = entry(sub).snapshot;
  ASSERT_TRUE(before);

  f.state->vault->lock();
  // The vault was locked directly, so the test sends the change notice itself. The map is then
  // checked by hand, since entry() would throw on a missing id.
  notify(f.app, kVaultChanged);
  {
    std::lock_guard lock(hub->entries_mutex);
    EXPECT_TRUE(hub->entries.empty());
  }
  EXPECT_EQ(hub->low_count(), 0u);
  f.unlock();
  {
    std::lock_guard v(f.state->vault_mutex);
    auto list = quota::subs(*f.state->vault);
    ASSERT_TRUE(list);
    quota::sync_entries(*f.state->vault, *hub, *list);
  }
  EXPECT_EQ(entry(sub).snapshot, before);
  EXPECT_TRUE(entry(sub).low);
  pass({{}});
  EXPECT_EQ(seen(), std::vector<bool>{true});  // interactive again after the lock
}

// The provider's message echoes the key inside an ordinary JSON reply. Both the log line and the
// displayed error must leave that message out; the log names only the error kind.
TEST_F(QuotaPass, ProviderMessageWithKeyNeverLogged) {
  LogCapture log;
  const std::string key40 = "abcdefghij0123456789abcdefghij0123456789";
  const std::string zk =
      add(vault::ItemType::ApiKey, {{"name", "glm"}, {"key", "k.1"}, {"provider", "zhipu"}, {"variant", "cn-coding"}});
  const std::string sub = add(vault::ItemType::AiSubscription, {{"name", "GLM"}, {"provider", "zhipu"}, {"credential_ref", zk}});
  server.script("/api/monitor/usage/quota/limit",
                json::array({{{"json", {{"success", false}, {"code", 1500}, {"msg", "bad key " + key40}}}}}));
  pass();
  ASSERT_TRUE(entry(sub).error);
  const std::string text = log.text();
  // Finding the expected line first proves that the capture works; without it the absence check
  // below would also pass on an empty log.
  EXPECT_NE(text.find("余量：" + sub + " 查询失败（upstream）"), std::string::npos) << text;
  EXPECT_EQ(text.find(key40), std::string::npos) << text;
  EXPECT_EQ(entry(sub).error->display().find(key40), std::string::npos);
}

TEST_F(QuotaPass, VaultErrorWhileStoringIsLogged) {
  LogCapture log;
  const std::string sub = deepseek();
  // The vault locks while the probe runs: the results cannot be stored.
  before_probe = [this] {
    // Taken from inside the fetch, so this relies on the pass having released vault_mutex before
    // it probes. No change notice is sent, which is why the entry is still there to inspect
    // afterwards.
    std::lock_guard v(f.state->vault_mutex);
    f.state->vault->lock();
  };
  pass();
  EXPECT_TRUE(entry(sub).snapshot);  // the entry in memory is up to date
  const std::string text = log.text();
  EXPECT_NE(text.find("保存“DS”（" + sub + "）的结果失败"), std::string::npos) << text;
}

// Covers a reference that resolves to nothing, a key of another provider and a blank key. The last
// is spelled "DeepSeek" and still gets past the provider check to the blank-key message, so case
// does not matter there.
TEST_F(QuotaPass, MissingKeyIsStoredWithoutContactingProvider) {
  const std::string sub =
      add(vault::ItemType::AiSubscription, {{"name", "K"}, {"provider", "kimi"}, {"credential_ref", "local:nope"}});
  const std::string wrong = add(vault::ItemType::ApiKey, {{"name", "o"}, {"key", "sk"}, {"provider", "openai"}});
  const std::string sub2 =
      add(vault::ItemType::AiSubscription, {{"name", "D"}, {"provider", "deepseek"}, {"credential_ref", wrong}});
  const std::string blank = add(vault::ItemType::ApiKey, {{"name", "b"}, {"key", "  "}, {"provider", "DeepSeek"}});
  const std::string sub3 =
      add(vault::ItemType::AiSubscription, {{"name", "E"}, {"provider", "deepseek"}, {"credential_ref", blank}});
  pass();
  EXPECT_EQ(entry(sub).error->message, "关联的 API Key 已删除，请重新选择");
  EXPECT_EQ(entry(sub2).error->message, "关联的 API Key 不是 DeepSeek 的");
  EXPECT_EQ(entry(sub3).error->message, "关联的 API Key 没有填写 Key");
  EXPECT_TRUE(seen().empty());
  // A missing key waits the normal interval, not the short network backoff.
  EXPECT_EQ(entry(sub).next_due, kT0 + 30 * kMin);
}

// spawn returns a hub of its own, so results are read from worker->entries and not from the
// fixture's hub. The copied config still carries the fixture's fetch, so probes show up in seen().
TEST_F(QuotaPass, WorkerPassesWhenWokenAndEndsWithItsHub) {
  const std::string sub = deepseek();
  quota::QuotaConfig config = hub->config();
  config.wake_period = std::chrono::hours(1);  // only the wake-up can start the pass
  auto worker = quota::spawn(f.app, config);
  worker->wake();
  worker->wake();
  bool done = false;
  // Waits at least 20 seconds (2000 sleeps of 10 ms) before giving up. The lock is dropped before
  // each sleep so the worker can store its result, and find() is used because the entry may not
  // exist yet.
  for (int i = 0; i < 2000 && !done; ++i) {
    {
      std::lock_guard lock(worker->entries_mutex);
      auto it = worker->entries.find(sub);
      done = it != worker->entries.end() && it->second.snapshot.has_value();
    }
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(done);
  worker.reset();  // closes the wake channel and joins the thread
  // Read only after the join, when no further probe can be added. Only the first flag is checked,
  // so the test does not depend on whether the second wake led to another probe.
  EXPECT_EQ(seen().front(), true);
}

}  // namespace
}  // namespace zq::app::test::quota_test
