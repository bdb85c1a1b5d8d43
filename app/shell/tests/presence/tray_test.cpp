// The menu-bar icon as a desktop host sees it: a StatusNotifierItem on the
// session bus, read and clicked through our small watcher (D-Bus, dbusmenu).

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include <zq/app/groups.hpp>
#include <zq/app/quota.hpp>
#include <zq/app/secrets.hpp>
#include <zq/app/settings.hpp>
#include <zq/shell/tray.hpp>

#include "presence_fixture.hpp"

namespace zq::shell::test {
namespace {

using nlohmann::json;

// The script is one file with four modes used here: "watch" runs for the whole suite, while
// "show", "click" and "middle" are short runs that each get the item's bus name and path.
const std::string kWatcher = std::string(ZQ_SOURCE_DIR) + "/tests/fixtures/sni_watcher.py";

// The watcher process is shared by the suite, while the icon is made anew in each test by
// create(). What a host sees comes back through show() as JSON. Clicks go the other way, and their
// effects are read from the recorder, the vault or the settings.
class Tray : public PresenceTest {
 protected:
  // The process id in the file name keeps test processes running at the same time from sharing a
  // record. The outcome of the start is only stored here; SetUp turns it into a failure of each
  // test.
  static void SetUpTestSuite() {
    PresenceTest::SetUpTestSuite();
    record_ = new std::string(std::filesystem::temp_directory_path() /
                              ("zq-sni-" + std::to_string(::getpid())));
    watcher_ = new Child({"/usr/bin/python3", kWatcher, "watch", *record_});
    ready_ = watcher_->wait_line("READY");
  }
  static void TearDownTestSuite() {
    delete watcher_;
    // The file goes while the string still exists, as its path is read from it.
    std::filesystem::remove(*record_);
    delete record_;
  }

  void SetUp() override {
    PresenceTest::SetUp();
    // A skip in the base class only returns from the base SetUp. Without this check a skipped test
    // would go on to the assertion below.
    if (IsSkipped()) return;
    ASSERT_TRUE(ready_) << "the StatusNotifier watcher did not start";
  }

  // Creates the icon and waits for it to be registered with the watcher (the
  // process keeps one indicator, registered by the first icon).
  void create(std::function<void()> quit = {}, std::chrono::milliseconds main_wait = std::chrono::seconds(10)) {
    // Tests that pass no callback of their own just count the quits.
    if (!quit) quit = [this] { quit_calls_.fetch_add(1); };
    tray_ = std::make_shared<shell::Tray>(*app_, dir_ / "icons", std::move(quit), main_wait);
    ASSERT_TRUE(tray_->create());
    app_->registry().put<app::TrayHook>(tray_);
    ASSERT_TRUE(pump_until([&] { return !registrations().empty(); })) << "the icon never registered";
    // The record is never cleared between tests, so the last line counts. It holds the bus name
    // and the object path, separated by white space.
    std::istringstream last(registrations().back());
    last >> sender_ >> path_;
  }

  // Reads the whole file again on each call. A file that does not exist yet gives an empty list,
  // so create() can simply keep polling.
  static std::vector<std::string> registrations() {
    std::vector<std::string> lines;
    std::ifstream in(*record_);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) lines.push_back(l);
    return lines;
  }

  // The item being read lives in this very process, so the script runs through run_pumping: a
  // plain blocking wait would leave its D-Bus questions unanswered. A failed run gives an object
  // with the key "failed".
  json show() {
    auto r = run_pumping("/usr/bin/python3 " + kWatcher + " show " + sender_ + " " + path_);
    if (r.status != 0) return json{{"failed", r.out}};
    // Parsing without exceptions gives a discarded value for bad output. That is not an object, so
    // show_until takes it as one more reason to try again.
    return json::parse(r.out, nullptr, false);
  }

  // Polls the item until `ok` holds for it (the host sees changes a little
  // later than they are made); answers the last view read.
  json show_until(const std::function<bool(const json&)>& ok) {
    json view;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      view = show();
      // `ok` is asked only about a view that was read properly, so the predicates may look into
      // the menu without checking for a failed run.
      if (view.is_object() && !view.contains("failed") && ok(view)) return view;
      pump_for(std::chrono::milliseconds(100));
    }
    // After 15 seconds the caller gets a view that did not satisfy `ok`, perhaps a failed one.
    // That is why tests check the title again and print the view.
    return view;
  }

  void click(const std::string& label) {
    // The single quotes keep a label with spaces, such as "Web Apps…", one shell argument. A label
    // must not contain a single quote itself.
    auto r = run_pumping("/usr/bin/python3 " + kWatcher + " click " + sender_ + " " + path_ + " '" + label + "'");
    ASSERT_EQ(r.status, 0) << r.out;
  }

  void middle_click() {
    auto r = run_pumping("/usr/bin/python3 " + kWatcher + " middle " + sender_ + " " + path_);
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // "label" for an enabled row, "(label)" for a disabled one, "-" for a
  // separator.
  static std::vector<std::string> rows(const json& view) {
    // The view must have a "menu": it is const, so looking up a missing key is not allowed and
    // adds nothing. Separators are dealt with before the label is read.
    std::vector<std::string> out;
    for (const auto& r : view["menu"]) {
      if (r["type"] == "separator") {
        out.push_back("-");
        continue;
      }
      const std::string label = r["label"];
      out.push_back(r["enabled"].get<bool>() ? label : "(" + label + ")");
    }
    return out;
  }

  // A missing title becomes null, which equals no string, so an incomplete view simply does not
  // match.
  static bool titled(const json& v, const std::string& title) { return v.value("title", json()) == title; }

  void TearDown() override {
    // The icon was built on the application, so this reference is dropped before the base class
    // tears down.
    tray_.reset();
    PresenceTest::TearDown();
  }

  static inline std::string* record_ = nullptr;
  static inline Child* watcher_ = nullptr;
  static inline bool ready_ = false;
  std::shared_ptr<shell::Tray> tray_;
  std::string sender_, path_;
  std::atomic<int> quit_calls_{0};
};

TEST_F(Tray, WithoutAVaultClosedPadlockLockedTitleAndFourEntriesOff) {
  create();
  tray_->refresh();  // from the main thread: it must not wait for itself
  json view = show_until([](const json& v) { return titled(v, "Torvanel · 已锁定"); });
  ASSERT_EQ(view.value("title", json()), "Torvanel · 已锁定") << view.dump();
  EXPECT_EQ(view["icon"], "torvanel-locked");
  EXPECT_EQ(view["status"], "Active");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(view["icon_dir"].get<std::string>()) /
                                      "torvanel-locked.png"));
  // Entries that need a vault stay in their places and are only disabled, so the menu has the same
  // 13 rows in the same order.
  EXPECT_EQ(rows(view), (std::vector<std::string>{"打开浮动面板", "-", "(锁定)", "(立即同步)", "(全部 Pull)", "(添加文件…)", "-",
                                                  "打开主窗口", "Web Apps…", "设置", "关于 Torvanel", "-", "退出"}));

  click("设置");
  // The payload is recorded as JSON text, hence the escaped quotes around the page name.
  ASSERT_TRUE(pump_until([&] { return recorder_->seen("main:navigate:\"settings\""); }));
  EXPECT_TRUE(recorder_->seen("show_main"));
}

TEST_F(Tray, LowSubscriptionShowsItsRowAndTitleUntilLocked) {
  make_vault();
  auto quota = std::make_shared<app::quota::QuotaHub>(*app_, app::quota::QuotaConfig{});
  app_->registry().put(quota);
  app_->registry().put<app::QuotaHook>(quota);
  create();
  {
    // The block gives the mutex back before the worker starts; the main thread must not hold it
    // while a refresh may need the entries.
    std::lock_guard lock(quota->entries_mutex);
    quota->entries["sub-1"].low = true;  // one DeepSeek subscription below its threshold
    quota->entries["sub-2"].low = false;
  }
  // A worker's refresh waits until the main thread has shown the change.
  std::atomic<bool> returned{false};
  // The refresh needs the main loop, so this thread pumps until the worker has returned and only
  // then joins. Joining first would stop the loop the worker is waiting for.
  std::thread worker([&] {
    quota->refresh_tray();
    returned = true;
  });
  ASSERT_TRUE(pump_until([&] { return returned.load(); }));
  worker.join();

  json view = show_until([](const json& v) { return titled(v, "Torvanel · 已解锁 · 1 个订阅余量不足"); });
  ASSERT_EQ(view.value("title", json()), "Torvanel · 已解锁 · 1 个订阅余量不足") << view.dump();
  EXPECT_EQ(view["icon"], "torvanel-unlocked");
  // Not linked to a sync server: no sync; no repository hub: no count.
  EXPECT_EQ(rows(view), (std::vector<std::string>{"打开浮动面板", "-", "锁定", "(立即同步)", "全部 Pull",
                                                  "1 个订阅余量不足…",
                                                  "添加文件…", "-", "打开主窗口", "Web Apps…", "设置",
                                                  "关于 Torvanel", "-", "退出"}));

  click("1 个订阅余量不足…");
  ASSERT_TRUE(pump_until([&] { return recorder_->seen("main:navigate:\"quota\""); }));

  click("锁定");
  ASSERT_TRUE(pump_until([&] { return !unlocked(); }));
  view = show_until([](const json& v) { return titled(v, "Torvanel · 已锁定"); });
  EXPECT_EQ(view.value("title", json()), "Torvanel · 已锁定");
  EXPECT_EQ(view["icon"], "torvanel-locked");
  EXPECT_EQ(rows(view)[2], "(锁定)");
  // While unlocked, index 5 was the quota row and adding files came at 6; without that row it
  // moves up to 5.
  EXPECT_EQ(rows(view)[5], "(添加文件…)");  // the quota row is gone with the lock
}

TEST_F(Tray, SecretFilesThatNeedTheUserShowTheirRowAndTitle) {
  make_vault();
  auto hub = app::secrets::spawn(*app_, {}, false);
  create();
  // Of the two files only the locally deleted one needs the user; the one in sync is not counted,
  // so title and row say 1.
  hub->set_live("s-1", {app::secrets::Kind::local_deleted, {}}, 1);
  hub->set_live("s-2", {app::secrets::Kind::in_sync, {}}, 1);
  tray_->refresh();  // what the checker does once its pass has counted

  json view = show_until([](const json& v) { return titled(v, "Torvanel · 已解锁 · 1 个密档待处理"); });
  ASSERT_EQ(view.value("title", json()), "Torvanel · 已解锁 · 1 个密档待处理") << view.dump();
  EXPECT_EQ(rows(view), (std::vector<std::string>{"打开浮动面板", "-", "锁定", "(立即同步)", "全部 Pull",
                                                  "1 个密档待处理…", "添加文件…", "-", "打开主窗口", "Web Apps…",
                                                  "设置", "关于 Torvanel", "-", "退出"}));
  click("1 个密档待处理…");
  ASSERT_TRUE(pump_until([&] { return recorder_->seen("main:navigate:\"repos\""); }));
  EXPECT_TRUE(recorder_->seen("show_main"));
}

TEST_F(Tray, MiddleClickAndTheFirstEntryToggleThePanel) {
  create();
  middle_click();
  ASSERT_TRUE(pump_until([&] { return recorder_->count("show_panel") == 1; }));
  middle_click();
  ASSERT_TRUE(pump_until([&] { return recorder_->count("hide_panel") == 1; }));
  // After a refresh the new first entry is the target.
  const std::uint64_t before = tray_->applied();
  // The counter is read before the refresh, so the wait holds whether the change is applied at
  // once or on a later turn of the loop.
  tray_->refresh();
  ASSERT_TRUE(pump_until([&] { return tray_->applied() > before; }));
  middle_click();
  ASSERT_TRUE(pump_until([&] { return recorder_->count("show_panel") == 2; }));

  click("打开浮动面板");
  ASSERT_TRUE(pump_until([&] { return recorder_->count("hide_panel") == 2; }));
  click("打开浮动面板");
  ASSERT_TRUE(pump_until([&] { return recorder_->count("show_panel") == 3; }));
  EXPECT_FALSE(recorder_->seen("show_main"));
}

TEST_F(Tray, QuitLocksFirstThenEndsTheApplication) {
  make_vault();
  std::atomic<bool> locked_at_quit{false};
  create([&] {
    // The state is sampled inside the callback, since a look afterwards could not tell which came
    // first. It is stored before the count goes up, so it is set once the wait below sees 1.
    locked_at_quit = !unlocked();
    quit_calls_.fetch_add(1);
  });

  click("退出");
  ASSERT_TRUE(pump_until([&] { return quit_calls_.load() == 1; }));
  EXPECT_TRUE(locked_at_quit);
  EXPECT_TRUE(recorder_->seen("*:vault-changed:null"));
}

TEST_F(Tray, KeyGroupSubmenuShowsAndSwitchesTheCurrentGroup) {
  make_vault();
  std::string work;
  {
    app::AppState& s = app_->state();
    std::lock_guard lock(s.vault_mutex);
    // The result is the group's id, which is what the setting stores; the menu shows the name.
    // "Alpha" is made second yet listed first, so the rows do not follow the order of creation.
    work = *app::groups::ensure(*s.vault, app::groups::GroupKind::ssh_key, "work");
    ASSERT_TRUE(app::groups::ensure(*s.vault, app::groups::GroupKind::ssh_key, "Alpha"));
  }
  {
    app::AppState& s = app_->state();
    std::lock_guard lock(s.settings_mutex);
    // An id that matches no group must show as the shared keys only, with that row ticked.
    s.settings.ssh_key_group = "a-group-that-is-gone";
  }
  create();
  tray_->refresh();
  // Finds the first row that has children, or null when there is none.
  auto submenu = [](const json& v) -> json {
    for (const auto& r : v["menu"])
      if (r.contains("children")) return r;
    return json();
  };
  // Ticks as "label=state", in order.
  auto ticks = [](const json& menu) {
    std::vector<std::string> out;
    for (const auto& c : menu["children"]) out.push_back(c["label"].get<std::string>() + "=" + c["toggle-state"].dump());
    return out;
  };
  json menu = submenu(show_until([&](const json& v) { return !submenu(v).is_null(); }));
  ASSERT_FALSE(menu.is_null());
  EXPECT_EQ(menu["label"], "私钥组：只用公用");
  EXPECT_EQ(ticks(menu), (std::vector<std::string>{"只用公用=1", "Alpha=0", "work=0"}));

  click("work");
  ASSERT_TRUE(pump_until([&] { return app::settings_snapshot(app_->state()).ssh_key_group == work; }));
  menu = submenu(show_until([&](const json& v) { return submenu(v).value("label", "") == "私钥组：work"; }));
  EXPECT_EQ(ticks(menu), (std::vector<std::string>{"只用公用=0", "Alpha=0", "work=1"}));
  EXPECT_TRUE(pump_until([&] { return recorder_->seen("*:agent-changed:null"); }));

  click("只用公用");
  // Choosing the shared keys empties the setting instead of storing an id for them.
  ASSERT_TRUE(pump_until([&] { return !app::settings_snapshot(app_->state()).ssh_key_group.has_value(); }));
}

TEST_F(Tray, WorkersRefreshIsAppliedByTheMainLoopAlone) {
  // With a wait of 100 ms the worker gives up soon, although this thread sits in join and does not
  // turn the loop.
  create({}, std::chrono::milliseconds(100));
  const std::uint64_t before = tray_->applied();
  // Nobody turns the loop meanwhile: the worker must not apply it itself.
  std::thread([&] { tray_->refresh(); }).join();
  EXPECT_EQ(tray_->applied(), before);
  // Giving up does not withdraw the request: it is applied exactly once when the loop turns again.
  EXPECT_TRUE(pump_until([&] { return tray_->applied() == before + 1; }));
}

TEST_F(Tray, WorkersRefreshGivesUpAtOnceWhenTheLoopHasStopped) {
  // The long wait tells the two outcomes apart: a worker that sat it out would take 30 seconds,
  // far over the limit of 5.
  create({}, std::chrono::seconds(30));
  const std::uint64_t before = tray_->applied();
  set_main_loop_closing(true);
  const auto start = std::chrono::steady_clock::now();
  std::thread([&] { tray_->refresh(); }).join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Turning the loop here gives a leftover request its chance to run; the unchanged counter shows
  // that none was applied.
  pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tray_->applied(), before);
}

TEST(TrayIcon, ClosedAndOpenDifferOnlyInTheShackle) {
  const auto closed = padlock_pixels(false), open = padlock_pixels(true);
  ASSERT_EQ(closed.size(), 32u * 32u * 4u);
  // Four bytes a pixel, row by row, alpha last: (22, 13) is pixel 13 * 32 + 22 = 438, so its alpha
  // is byte 1755.
  auto alpha = [](const std::vector<std::uint8_t>& px, int x, int y) { return px[(y * 32 + x) * 4 + 3]; };
  for (int y = 14; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(alpha(closed, x, y), alpha(open, x, y)) << x << "," << y;
  // The right leg reaches the body only when closed.
  EXPECT_EQ(alpha(closed, 22, 13), 255);
  EXPECT_EQ(alpha(open, 22, 13), 0);
  EXPECT_EQ(alpha(closed, 9, 13), 255);
  EXPECT_EQ(alpha(open, 9, 13), 255);
  // The OR is zero only if all three colour bytes are, so the picture is pure black and its shape
  // lies in the alpha alone.
  for (std::size_t i = 0; i < closed.size(); i += 4) EXPECT_EQ(closed[i] | closed[i + 1] | closed[i + 2], 0);
}

}  // namespace
}  // namespace zq::shell::test
