// The global shortcuts with real X11 grabs: presses through xdotool, a
// combination held by another client, the rules a new combination must
// pass, the pause while recording, and the note of a Wayland session.

#include <cstdlib>
#include <thread>

#include <zq/app/settings.hpp>
#include <zq/app/shortcuts.hpp>
#include <zq/shell/global_keys.hpp>

#include "presence_fixture.hpp"

namespace zq::shell::test {
namespace {

namespace sc = app::shortcuts;
using sc::Which;

class Shortcuts : public PresenceTest {
 protected:
  // F13 and up exist on this keyboard only once mapped, before GTK reads it.
  static void SetUpTestSuite() {
    if (std::system((std::string(ZQ_X_GRAB) + " --map-f13").c_str()) != 0) std::fputs("no F13 keys\n", stderr);
    PresenceTest::SetUpTestSuite();
    settle_xtest_keyboard();
  }

  // The first key sent through XTEST makes the server's core keyboard take
  // the XTEST device's keymap and tells every client its keymap changed;
  // keybinder then drops and makes again all its grabs, and a press that
  // arrives in between goes to no one. One harmless press before any grab
  // gets the switch over with.
  static void settle_xtest_keyboard() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    bool changed = false;
    const gulong id = g_signal_connect(keymap, "keys-changed", G_CALLBACK(+[](GdkKeymap*, bool* seen) { *seen = true; }),
                                       &changed);
    run_pumping("xdotool key shift");
    // A server whose XTEST keyboard already had this keymap says nothing.
    pump_until([&] { return changed; }, std::chrono::seconds(5));
    g_signal_handler_disconnect(keymap, id);
  }

  void SetUp() override {
    PresenceTest::SetUp();
    if (IsSkipped()) return;
    keys_ = std::make_shared<KeybinderKeys>(*app_);
    app_->registry().put<sc::GlobalKeys>(keys_);
    // Long enough that a key pressed through xdotool on a loaded machine
    // still lands inside a pause.
    hub_ = std::make_shared<sc::ShortcutHub>(std::chrono::milliseconds(4000));
    app_->registry().put(hub_);
    sc::register_all(*app_);
  }

  // "code message" of a refusal, or the stored text after success.
  std::string set(Which which, const std::string& accel) {
    auto r = sc::set_shortcut(*app_, which, accel);
    if (!r) return r.error().code + " " + r.error().message;
    return (*r)[sc::to_string(which)]["accel"].get<std::string>();
  }

  std::string stored(Which which) {
    const app::Settings s = app::settings_snapshot(app_->state());
    return which == Which::panel ? s.shortcut_panel : s.shortcut_lock;
  }

  // Presses a combination and answers whether the vault got locked within
  // `limit`.
  bool press_locks(const std::string& keys, std::chrono::milliseconds limit) {
    auto r = run_pumping("xdotool key " + keys);
    EXPECT_EQ(r.status, 0) << r.out;
    return pump_until([&] { return !unlocked(); }, limit);
  }

  std::shared_ptr<KeybinderKeys> keys_;
  std::shared_ptr<sc::ShortcutHub> hub_;
};

TEST_F(Shortcuts, TheRulesInOrder) {
  struct Case {
    Which which;
    const char* accel;
    std::string expect;
  };
  const std::string bad = "shortcut_invalid ";
  const Case cases[] = {
      {Which::lock, "CommandOrControl+A",
       bad + "Ctrl 加字母是 Linux 文本框里的编辑快捷键（如 Ctrl+A 全选），请再加上 Super、Alt 或 Shift"},
      {Which::lock, "Super+A",
       bad + "只用 Super 加一个键会占掉各程序里的常用快捷键（如 Super+S、Super+Space），请再加上 Shift、Alt 或 Ctrl"},
      {Which::lock, "Shift+A", bad + "至少要带 Super、Alt、Ctrl 中的一个，单按或只加 Shift 会挡住正常输入"},
      {Which::lock, "Space", bad + "至少要带 Super、Alt、Ctrl 中的一个，单按或只加 Shift 会挡住正常输入"},
      {Which::lock, "Alt+Shift+1", bad + "Alt 加字母、数字或符号在 Linux 上用来打开菜单和按下按钮（助记键），请再加上 Super 或 Ctrl"},
      {Which::lock, "Control+Space", bad + "这是系统“切换输入法”的快捷键，换一个吧"},
      {Which::lock, "ctrl+shift+5", bad + "这是系统“截屏”的快捷键，换一个吧"},
      {Which::lock, "Ctrl+Shift+Space", bad + "和“呼出面板”用了同一个组合"},
      {Which::lock, "Ctrl+Shift+Nope", bad + "这个组合无法识别，请重新录制"},
      {Which::lock, "Shift", bad + "这个组合无法识别，请重新录制"},
      {Which::lock, "F13", "F13"},
      {Which::lock, "Shift+F15", "Shift+F15"},
      {Which::lock, " cmdorctrl+shift+k ", "CommandOrControl+Shift+K"},
      {Which::lock, "Shift+Alt+Control+Super+Digit7", "CommandOrControl+Super+Alt+Shift+7"},
      {Which::panel, "Alt+Shift+F5", "Alt+Shift+F5"},
      {Which::panel, "shift+alt+f5", "Alt+Shift+F5"},  // its own combination again
      {Which::lock, "CommandOrControl+Shift+L", "CommandOrControl+Shift+L"},
  };
  std::size_t changed = 0;
  for (const auto& c : cases) {
    const std::string before = stored(c.which);
    EXPECT_EQ(set(c.which, c.accel), c.expect) << c.accel;
    EXPECT_EQ(recorder_->count("*:shortcuts-changed:null"), ++changed) << c.accel;
    if (c.expect.starts_with(bad)) {
      EXPECT_EQ(stored(c.which), before) << c.accel;
    } else {
      EXPECT_EQ(stored(c.which), c.expect) << c.accel;
      EXPECT_FALSE(hub_->error(c.which)) << c.accel << ": " << *hub_->error(c.which);
    }
  }

  // Blank switches the shortcut off: stored empty, no error.
  EXPECT_EQ(set(Which::panel, "   "), "");
  const app::Json info = sc::info(*app_);
  EXPECT_EQ(info["panel"].dump(), R"({"accel":"","default":"CommandOrControl+Shift+Space","error":null})");
  EXPECT_EQ(info["lock"].dump(), R"({"accel":"CommandOrControl+Shift+L","default":"CommandOrControl+Shift+L","error":null})");
}

TEST_F(Shortcuts, LockShortcutLocksAndPanelShortcutReachesThePanel) {
  make_vault();
  auto r = run_pumping("xdotool key ctrl+shift+space");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(pump_until([&] { return recorder_->seen("panel_shortcut"); }));
  EXPECT_TRUE(unlocked());
  // The logo key as a modifier.
  ASSERT_EQ(set(Which::panel, "Super+Shift+K"), "Super+Shift+K");
  r = run_pumping("xdotool key super+shift+k");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(pump_until([&] { return recorder_->count("panel_shortcut") == 2; }));
  EXPECT_TRUE(press_locks("ctrl+shift+l", std::chrono::seconds(10)));
}

TEST_F(Shortcuts, CombinationHeldByAnotherProgramIsRevertedAsUnavailable) {
  Child grab({ZQ_X_GRAB, "k"});
  ASSERT_TRUE(grab.wait_line("READY")) << "the grabbing client did not start";
  EXPECT_EQ(set(Which::lock, "Control+Alt+K"), "shortcut_unavailable 这个组合已被其他程序占用，换一个试试");
  EXPECT_EQ(stored(Which::lock), "CommandOrControl+Shift+L");
  EXPECT_FALSE(hub_->error(Which::lock));
  // The previous combination is grabbed again and works.
  make_vault();
  EXPECT_TRUE(press_locks("ctrl+shift+l", std::chrono::seconds(10)));
}

TEST_F(Shortcuts, StoredCombinationTheSystemRefusesShowsItsMessage) {
  {
    app::AppState& s = app_->state();
    std::lock_guard lock(s.settings_mutex);
    s.settings.shortcut_panel = "Ctrl+Shift+Banana";
  }
  sc::register_all(*app_);
  EXPECT_EQ(hub_->error(Which::panel), "这个组合无法识别，请重新录制");
  EXPECT_FALSE(hub_->error(Which::lock));
}

TEST_F(Shortcuts, PauseEndsByItselfAndASecondPauseRestartsTheTime) {
  make_vault();
  sc::pause_shortcuts(*app_, true);
  EXPECT_TRUE(hub_->paused());
  EXPECT_FALSE(press_locks("ctrl+shift+l", std::chrono::milliseconds(300)));  // nothing grabbed now
  ASSERT_TRUE(pump_until([&] { return !hub_->paused(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(press_locks("ctrl+shift+l", std::chrono::seconds(10)));

  // A second pause 2 s into the first: still paused 1 s after the first
  // would have ended, 1 s before the second ends.
  sc::pause_shortcuts(*app_, true);
  pump_for(std::chrono::milliseconds(2000));
  sc::pause_shortcuts(*app_, true);
  pump_for(std::chrono::milliseconds(3000));
  EXPECT_TRUE(hub_->paused());
  ASSERT_TRUE(pump_until([&] { return !hub_->paused(); }, std::chrono::seconds(10)));

  // Unpausing without a pause does nothing; a refused change ends a pause.
  sc::pause_shortcuts(*app_, false);
  EXPECT_FALSE(hub_->paused());
  sc::pause_shortcuts(*app_, true);
  EXPECT_EQ(set(Which::lock, "Shift+A").substr(0, 16), "shortcut_invalid");
  EXPECT_FALSE(hub_->paused());
}

TEST_F(Shortcuts, GrabReportedAsFailedIsNeverMadeLater) {
  // A worker asks while nobody turns the loop: it times out and reports a
  // failure, and the queued grab must not happen afterwards.
  auto late = std::make_shared<KeybinderKeys>(*app_, std::chrono::milliseconds(100));
  std::expected<void, std::string> r;
  std::thread([&] { r = late->register_accel(sc::Accel{sc::kCtrl | sc::kAlt, "KeyJ"}); }).join();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("did not answer"), std::string::npos) << r.error();
  pump_for(std::chrono::milliseconds(200));
  Child grab({ZQ_X_GRAB, "j"});
  EXPECT_TRUE(grab.wait_line("READY")) << "the combination was grabbed after all";

  // Once the loop has stopped for good, asking fails at once.
  set_main_loop_closing(true);
  auto stopped = std::make_shared<KeybinderKeys>(*app_, std::chrono::seconds(30));
  const auto start = std::chrono::steady_clock::now();
  std::thread([&] { r = stopped->register_accel(sc::Accel{sc::kCtrl | sc::kAlt, "KeyH"}); }).join();
  EXPECT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(Shortcuts, WaylandSessionNotesEveryShortcutThatIsOn) {
  ASSERT_EQ(set(Which::panel, ""), "");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  const app::Json info = sc::info(*app_);
  // Changing a shortcut there is not reverted for the note.
  const std::string changed = set(Which::lock, "Ctrl+Alt+J");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(info["panel"]["error"], nullptr);
  EXPECT_EQ(info["lock"]["error"], "Wayland 会话下全局快捷键可能不起作用（X11 会话可用）");
  EXPECT_EQ(changed, "CommandOrControl+Alt+J");
  EXPECT_EQ(sc::info(*app_)["lock"]["error"], nullptr);
}

}  // namespace
}  // namespace zq::shell::test
