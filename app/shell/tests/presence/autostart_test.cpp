// Launch at login through its two commands over the XDG autostart entry,
// failures made with real files in the way (root ignores permissions).

#include <cstdlib>
#include <fstream>

#include <zq/app/autostart.hpp>
#include <zq/shell/autostart.hpp>

#include "presence_fixture.hpp"

namespace zq::shell::test {
namespace {

std::string outcome(const app::CmdResult<bool>& r) {
  if (!r) return r.error().code + " " + r.error().message;
  return *r ? "on" : "off";
}

class Autostart : public PresenceTest {
 protected:
  void SetUp() override {
    PresenceTest::SetUp();
    if (IsSkipped()) return;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old != nullptr) old_config_ = old;
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    app_->registry().put<app::LaunchAtLogin>(std::make_shared<autostart::XdgLaunchAtLogin>());
    entry_ = *autostart::entry_path();
  }
  void TearDown() override {
    if (old_config_)
      setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    PresenceTest::TearDown();
  }

  std::optional<std::string> old_config_;
  std::filesystem::path entry_;
};

TEST_F(Autostart, SwitchesTheEntryOnAndOff) {
  EXPECT_EQ(entry_, dir_ / "config" / "autostart" / "dev.torvanel.torvanel.desktop");
  EXPECT_EQ(outcome(app::autostart::autostart_get(*app_)), "off");
  EXPECT_EQ(outcome(app::autostart::autostart_set(*app_, true)), "on");
  std::ifstream in(entry_);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Exec=\""), std::string::npos) << text;
  EXPECT_EQ(outcome(app::autostart::autostart_get(*app_)), "on");
  EXPECT_EQ(outcome(app::autostart::autostart_set(*app_, false)), "off");
  EXPECT_FALSE(std::filesystem::exists(entry_));
  // Already off: switching off again is no failure.
  EXPECT_EQ(outcome(app::autostart::autostart_set(*app_, false)), "off");
}

TEST_F(Autostart, FailuresNameTheActionAndTheCause) {
  // A file where the autostart folder belongs: enabling cannot work.
  std::filesystem::create_directories(entry_.parent_path().parent_path());
  std::ofstream(entry_.parent_path()) << "in the way";
  const std::string on = outcome(app::autostart::autostart_set(*app_, true));
  EXPECT_TRUE(on.starts_with("internal 开启开机自启失败：")) << on;
  EXPECT_GT(on.size(), std::string("internal 开启开机自启失败：").size());
  EXPECT_EQ(outcome(app::autostart::autostart_get(*app_)), "off");
  std::filesystem::remove(entry_.parent_path());

  // A folder where the entry belongs is no entry: nothing starts at login,
  // so it reads as off and switching on fails rather than answering on.
  std::filesystem::create_directories(entry_ / "inside");
  EXPECT_EQ(outcome(app::autostart::autostart_get(*app_)), "off");
  const std::string blocked = outcome(app::autostart::autostart_set(*app_, true));
  EXPECT_TRUE(blocked.starts_with("internal 开启开机自启失败：")) << blocked;
  // Switching off cannot remove it, but off is what was asked for.
  EXPECT_EQ(outcome(app::autostart::autostart_set(*app_, false)), "off");
  EXPECT_TRUE(std::filesystem::is_directory(entry_));
  std::filesystem::remove_all(entry_);

  // An entry that cannot be examined (a link to itself).
  std::filesystem::create_symlink(entry_, entry_);
  const std::string read = outcome(app::autostart::autostart_get(*app_));
  EXPECT_TRUE(read.starts_with("internal 读取开机启动项失败：")) << read;
}

// Root removes any entry it can see, so a refused removal is staged by a
// facility that keeps its entry.
struct StuckOn : app::LaunchAtLogin {
  std::expected<void, std::string> enable() override { return {}; }
  std::expected<void, std::string> disable() override { return std::unexpected(std::string("设备忙")); }
  std::expected<bool, std::string> is_enabled() override { return true; }
};

using AutostartStuck = PresenceTest;

TEST_F(AutostartStuck, RefusedRemovalIsAFailureAndAskingForOnIsNot) {
  app_->registry().put<app::LaunchAtLogin>(std::make_shared<StuckOn>());
  EXPECT_EQ(outcome(app::autostart::autostart_set(*app_, false)), "internal 关闭开机自启失败：设备忙");
  // Asking for the state it is in already is no failure.
  EXPECT_EQ(outcome(app::autostart::autostart_set(*app_, true)), "on");
}

}  // namespace
}  // namespace zq::shell::test
