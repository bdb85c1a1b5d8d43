// The menu-bar menu and tooltip from their inputs, and accelerator texts:
// the parts of the desktop presence that need no desktop.

#include <mutex>

#include <zq/app/secrets.hpp>
#include <zq/app/shortcuts.hpp>
#include <zq/app/tray.hpp>
#include <zq/test/platform.hpp>

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

// "label" for an enabled row, "(label)" for a disabled one, "-" for a
// separator, "[title]" for the submenu.
std::vector<std::string> shown(const std::vector<tray::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (r.kind == tray::Row::Kind::separator) {
      out.push_back("-");
    } else if (r.kind == tray::Row::Kind::submenu) {
      out.push_back("[" + r.text + "]");
    } else {
      out.push_back(r.enabled ? r.text : "(" + r.text + ")");
    }
  }
  return out;
}

TEST(TrayModel, CountsAppearOnlyWhereTheyApply) {
  tray::Inputs locked;
  locked.repo_hub = true;
  locked.updates = 3;
  EXPECT_EQ(tray::tooltip(locked), "Torvanel · 已锁定");
  // Locked: the pull-all entry still shows the count, disabled.
  EXPECT_EQ(shown(tray::build_menu(locked))[2], "(全部 Pull（3 个有更新）)");

  tray::Inputs open = locked;
  open.unlocked = true;
  EXPECT_EQ(tray::tooltip(open), "Torvanel · 已解锁 · 3 个仓库有更新");
  EXPECT_EQ(shown(tray::build_menu(open))[2], "全部 Pull（3 个有更新）");
  open.busy = true;
  EXPECT_EQ(shown(tray::build_menu(open))[2], "(全部 Pull（3 个有更新）)");

  tray::Inputs all;
  all.unlocked = true;
  all.connected = true;
  all.attention = 2;
  all.low = 1;
  all.update = tray::UpdateItem{"正在更新到 v0.6.0…", false};
  EXPECT_EQ(tray::tooltip(all), "Torvanel · 已解锁 · 2 个密档待处理 · 1 个订阅余量不足");
  EXPECT_EQ(shown(tray::build_menu(all)),
            (std::vector<std::string>{"(正在更新到 v0.6.0…)", "-", "锁定", "立即同步", "全部 Pull", "2 个密档待处理…",
                                      "1 个订阅余量不足…", "添加文件…", "-", "打开主窗口", "Web Apps…", "设置",
                                      "关于 Torvanel", "-", "退出"}));
  EXPECT_EQ(tray::build_menu(all)[5].id, "secrets");
}

// What reaches the windows and the pages: "show_main"-style operations and
// "window:event:payload" lines.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::shared_ptr<zq::test::RecordingWindows> windows;
  std::shared_ptr<zq::test::LineEvents> events;
  Seen() {
    auto write = [this](const Json& line) {
      std::lock_guard lock(mutex);
      if (line.contains("window") && line["window"].is_object()) {
        lines.push_back(line["window"]["op"].get<std::string>());
      } else {
        lines.push_back(line.value("window", std::string("*")) + ":" + line["event"].get<std::string>() + ":" +
                        line["payload"].dump());
      }
    };
    windows = std::make_shared<zq::test::RecordingWindows>(write, std::nullopt, zq::test::RecordingWindows::Call{});
    events = std::make_shared<zq::test::LineEvents>(write);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

TEST(TrayModel, SecretFilesThatNeedTheUserAreCountedWhileUnlockedAndOpenTheRepositories) {
  test::AppFixture f;
  Seen seen;
  f.app.registry().put<WindowHost>(seen.windows);
  f.app.set_event_sink(seen.events);
  f.create_vault();
  EXPECT_EQ(tray::gather(f.app).attention, 0u);  // no secret-file hub yet

  auto hub = secrets::spawn(f.app, {}, false);
  using K = secrets::Kind;
  hub->set_live("deleted", {K::local_deleted, {}}, 1);
  hub->set_live("both", {K::conflict, {}}, 1);
  hub->set_live("fine", {K::in_sync, {}}, 1);
  hub->set_live("elsewhere", {K::other_device, {}}, 1);
  const tray::Inputs in = tray::gather(f.app);
  EXPECT_EQ(in.attention, 2u);
  EXPECT_EQ(tray::tooltip(in), "Torvanel · 已解锁 · 2 个密档待处理");
  const auto rows = tray::build_menu(in);
  EXPECT_EQ(shown(rows),
            (std::vector<std::string>{"锁定", "(立即同步)", "全部 Pull", "2 个密档待处理…", "添加文件…", "-", "打开主窗口",
                                      "Web Apps…", "设置", "关于 Torvanel", "-", "退出"}));
  ASSERT_EQ(rows[3].id, "secrets");
  tray::on_menu(f.app, rows[3].id, {});
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"show_main", "main:navigate:\"repos\""}));

  // Locked: the count is not read, and neither entry nor tooltip shows it.
  f.state->vault->lock();
  const tray::Inputs locked = tray::gather(f.app);
  EXPECT_EQ(locked.attention, 0u);
  EXPECT_EQ(tray::tooltip(locked), "Torvanel · 已锁定");
  EXPECT_EQ(shown(tray::build_menu(locked))[3], "(添加文件…)");
}

TEST(TrayModel, IconClickTogglesThePanel) {
  App app;
  Seen seen;
  tray::toggle_panel(app);  // no window host: nothing to do
  app.registry().put<WindowHost>(seen.windows);
  tray::toggle_panel(app);
  tray::toggle_panel(app);
  tray::toggle_panel(app);
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"show_panel", "hide_panel", "show_panel"}));
}

TEST(TrayModel, KeyGroupsOnlyWhileUnlocked) {
  tray::Inputs in;
  in.groups = sshkeys::TrayGroups{{{"g1", "Alpha"}, {"g2", "work"}}, std::string("g2")};
  EXPECT_EQ(shown(tray::build_menu(in)).size(), 11u);  // locked: no submenu
  in.unlocked = true;
  const auto rows = tray::build_menu(in);
  ASSERT_EQ(rows[3].kind, tray::Row::Kind::submenu);
  EXPECT_EQ(rows[3].text, "私钥组：work");
  ASSERT_EQ(rows[3].rows.size(), 3u);
  EXPECT_EQ(rows[3].rows[0].id, "sshgrp:");
  EXPECT_FALSE(rows[3].rows[0].checked);
  EXPECT_EQ(rows[3].rows[2].id, "sshgrp:g2");
  EXPECT_TRUE(rows[3].rows[2].checked);
}

TEST(Accelerators, ParseAndCanonicalText) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: does not parse
  };
  const Case cases[] = {
      {"CommandOrControl+Shift+Space", "CommandOrControl+Shift+Space"},
      {"Shift+Control+k", "CommandOrControl+Shift+K"},
      {"cmd+alt+KeyQ", "Super+Alt+Q"},
      {"Ctrl+Digit0", "CommandOrControl+0"},
      {"Alt+Up", "Alt+ArrowUp"},
      {"Ctrl+Shift+/", "CommandOrControl+Shift+Slash"},
      {"f24", "F24"},
      {"Ctrl+F25", nullptr},
      {"Ctrl+F0", nullptr},
      {"Ctrl+A+B", nullptr},
      {"A+Ctrl", nullptr},
      {"Ctrl++", nullptr},
      {"", nullptr},
      {"Ctrl+Shift", nullptr},
  };
  for (const auto& c : cases) {
    auto a = shortcuts::parse(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(a) << c.text;
    } else {
      ASSERT_TRUE(a) << c.text;
      EXPECT_EQ(shortcuts::canonical(*a), c.canonical) << c.text;
      EXPECT_EQ(shortcuts::parse(shortcuts::canonical(*a)), a) << c.text;
    }
  }
  EXPECT_EQ(shortcuts::parse("CommandOrControl+Q"), shortcuts::parse("Control+q"));
  EXPECT_TRUE(shortcuts::is_typing_key("Quote"));
  EXPECT_FALSE(shortcuts::is_typing_key("Space"));
  EXPECT_FALSE(shortcuts::is_typing_key("IntlBackslash"));
  EXPECT_FALSE(shortcuts::is_typing_key("Numpad1"));
}

}  // namespace
}  // namespace zq::app::test
