// The menu-bar menu and tooltip from their inputs, and accelerator texts:
// the parts of the desktop presence that need no desktop.

#include <zq/app/shortcuts.hpp>
#include <zq/app/tray.hpp>

#include <gtest/gtest.h>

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
