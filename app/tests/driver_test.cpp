/*
 * Starts the command driver on throwaway folders and checks its replies, its exit status and the
 * files it leaves behind. A test makes its TempDir before the CmdDriver, so the driver is
 * destroyed first and its folder outlives it. Requests go in through call, or through send_line
 * when the raw line matters, and a reply holds either a value or an error. Where saved files are
 * inspected, finish comes first, so the driver has ended before they are read.
 */
#include <fstream>
#include <iterator>
#include <string>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"

namespace zq::app::test {
namespace {

using zq::test::CmdDriver;

TEST(Driver, SettingsRoundTripInRealFolders) {
  TempDir data;
  auto config = data.path() / "config";
  {
    CmdDriver d(ZQ_TORVANEL_CMD, data.path(), config);
    auto r = d.call("get_settings");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r.value)["auto_lock_minutes"], 15);
    // The reply shows the settings after normalising, not the patch as sent: 0 minutes is raised
    // to 1, and the blanks around the path are trimmed.
    r = d.call("update_settings_cmd", {{"patch", {{"auto_lock_minutes", 0}, {"repo_root", "  /src "}}}});
    ASSERT_TRUE(r.ok()) << r.error->dump();
    EXPECT_EQ((*r.value)["auto_lock_minutes"], 1);
    EXPECT_EQ((*r.value)["repo_root"], "/src");
    EXPECT_EQ(d.finish(), 0);
  }
  // With a config folder given, the settings go there; without one they land in the data folder,
  // as the tests below rely on.
  EXPECT_TRUE(std::filesystem::exists(config / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(data.path() / "settings.json"));
  // A new driver over the same folders reads what the first one saved.
  CmdDriver again(ZQ_TORVANEL_CMD, data.path(), config);
  EXPECT_EQ((*again.call("get_settings").value)["repo_root"], "/src");
}

TEST(Driver, FailuresAreAnsweredAsTheDispatcherGivesThem) {
  TempDir data;
  CmdDriver d(ZQ_TORVANEL_CMD, data.path());
  auto r = d.call("no_such_command");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "Command no_such_command not found");
  r = d.call("copy_text", {{"text", 5}});
  EXPECT_EQ(*r.error, "invalid args `text` for command `copy_text`: invalid type: integer `5`, expected a string");
  // Sent as a raw line because call passes JSON arguments. A bytes payload has no keys, so the
  // lookup of text fails with a message of its own.
  r = d.send_line(R"({"cmd": "copy_text", "bytes": "AAE="})");
  EXPECT_EQ(*r.error,
            "invalid args `text` for command `copy_text`: command copy_text expected a value for key text but the "
            "IPC call used a bytes payload");
  r = d.send_line("not json");
  EXPECT_TRUE(r.error->contains("driver_error"));
  // The driver keeps going after every failure.
  r = d.call("copy_text", {{"text", "clip me"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, nullptr);
  EXPECT_EQ(r.clipboard, std::vector<std::string>{"clip me"});
}

TEST(Driver, RejectedSettingsFileIsKeptAside) {
  // An array is no settings file: read by position, [0] would turn auto-lock
  // down to 0 minutes and the next save would write it out.
  for (const std::string content : {R"({"auto_lock_minutes": "5", "web_apps": []})", "[0]", "[1,2]"}) {
    SCOPED_TRACE(content);
    TempDir data;
    std::ofstream(data.path() / "settings.json") << content;
    CmdDriver d(ZQ_TORVANEL_CMD, data.path());
    auto r = d.call("get_settings");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r.value)["auto_lock_minutes"], 15);
    EXPECT_EQ((*r.value)["clipboard_clear_secs"], 30);
    // An empty patch changes no value but still makes the driver save, which is what writes a
    // fresh settings.json beside the rejected one.
    r = d.call("update_settings_cmd", {{"patch", Json::object()}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(d.finish(), 0);
    std::ifstream bad(data.path() / "settings.json.bad");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bad), {}), content);
    const Json saved = Json::parse(std::ifstream(data.path() / "settings.json"));
    EXPECT_EQ(saved["auto_lock_minutes"], 15);
    EXPECT_EQ(saved["clipboard_clear_secs"], 30);
  }
}

TEST(Driver, DamagedVaultStopsTheStart) {
  TempDir data;
  std::ofstream(data.path() / "vault.db") << "this is not a database";
  CmdDriver d(ZQ_TORVANEL_CMD, data.path());
  // The damage shows in the exit status, so no command has to be sent first.
  EXPECT_NE(d.finish(), 0);
}

}  // namespace
}  // namespace zq::app::test
