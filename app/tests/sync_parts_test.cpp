// The small shared pieces of the sync service: the command error of a sync
// failure, this device's name, and the event channel's address and header
// checks.

#include <gtest/gtest.h>

#include <map>

#include <zq/app/machine_name.hpp>
#include <zq/app/sync.hpp>

#include "sync/events_url.hpp"

namespace zq::app::test {
namespace {

using sync::SyncError;

// Server codes the interface tells apart pass through as they are; other server codes, such as
// quota_exceeded and http, become "sync", as a vault failure does. The message survives unchanged
// in each case.
TEST(SyncErr, CodesByKindAndServerCode) {
  struct Case {
    SyncError error;
    std::string code;
    std::string message;
  };
  // The network, rollback and vault rows take the expected text from the error itself, so a change
  // of wording does not break them.
  const std::vector<Case> cases = {
      {SyncError::Network("timeout"), "network", SyncError::Network("timeout").message()},
      {SyncError::Api("invite_invalid", "邀请码无效", 400), "invite_invalid", "邀请码无效"},
      {SyncError::Api("invalid_credentials", "密码不对", 401), "invalid_credentials", "密码不对"},
      {SyncError::Api("account_mismatch", "不是这个账号", 409), "account_mismatch", "不是这个账号"},
      {SyncError::Api("locked", "锁了", 423), "locked", "锁了"},
      {SyncError::Api("quota_exceeded", "空间不足", 413), "sync", "空间不足"},
      {SyncError::Api("http", "服务器返回 502 Bad Gateway", 502), "sync", "服务器返回 502 Bad Gateway"},
      {SyncError::Rollback(), "rollback", SyncError::Rollback().message()},
      {SyncError::VaultFailure(vault::VaultError::Locked()), "sync", vault::VaultError::Locked().message()},
  };
  for (const auto& c : cases) {
    const CmdError e = sync_err(c.error);
    // Several rows share the code "sync", so the message names the failing row.
    EXPECT_EQ(e.code, c.code) << c.message;
    EXPECT_EQ(e.message, c.message);
  }
}

// The order is PRETTY_HOSTNAME, the environment, the hostname text, then a fixed default. A blank
// PRETTY_HOSTNAME gives way to the environment, but a blank HOSTNAME goes straight to the default,
// even with "file" at hand. A HOSTNAME that is not valid UTF-8 is passed over, and the hostname
// text is used.
TEST(MachineName, FirstSourceThatNamesTheMachine) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    std::optional<std::string> machine_info;
    Env env;
    std::optional<std::string> hostname;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"ICON_NAME=computer\nPRETTY_HOSTNAME=\"Lin's \\\"Box\\\"\"\n", {{"HOSTNAME", "h"}}, "file", "Lin's \"Box\""},
      {"PRETTY_HOSTNAME=  plain  \n", {}, std::nullopt, "plain"},
      {"PRETTY_HOSTNAME=\"  \"\n", {{"COMPUTERNAME", " pc "}}, "file", "pc"},
      {std::nullopt, {{"HOSTNAME", " host "}}, "file", "host"},
      {std::nullopt, {{"HOSTNAME", "   "}}, "file", "我的电脑"},
      {std::nullopt, {{"HOSTNAME", "\xff\xfe"}}, " from-file\n", "from-file"},
      {std::nullopt, {}, " from-file\n", "from-file"},
      {std::nullopt, {}, "\n", "我的电脑"},
      {"PRETTY_HOSTNAME=bad\xff\n", {}, "host\xfe\n", "我的电脑"},
      {std::nullopt, {}, std::nullopt, "我的电脑"},
  };
  for (const auto& c : cases) {
    // Lookups read the row's map instead of the process environment, so the machine running the
    // test cannot change the result.
    auto env = [&c](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(machine_name_from(c.machine_info, env, c.hostname), c.want);
  }
  // The real name differs by machine, so only the default's guarantee of some text can be checked.
  EXPECT_FALSE(machine_name().empty());
  EXPECT_EQ(&machine_name(), &machine_name());  // computed once
  EXPECT_EQ(this_device().platform, "linux");
}

TEST(EventsUrl, TargetsAndRefusals) {
  // Without a port, wss gives 443, and the host header leaves it out.
  auto t = detail::parse_events_url("wss://sync.example.com/base/v1/events");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->tls);
  EXPECT_EQ(t->host, "sync.example.com");
  EXPECT_EQ(t->port, "443");
  EXPECT_EQ(t->host_header, "sync.example.com");
  EXPECT_EQ(t->target, "/base/v1/events");

  // The brackets come off the host used to connect but stay in the host header, where they keep
  // the address's colons apart from ":8080".
  t = detail::parse_events_url("ws://[::1]:8080/v1/events");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->tls);
  EXPECT_EQ(t->host, "::1");
  EXPECT_EQ(t->port, "8080");
  EXPECT_EQ(t->host_header, "[::1]:8080");

  // In order: wrong scheme, empty host, user info, a non-digit in the port, an unclosed bracket, a
  // space in the path.
  for (const char* bad : {"http://h/v1/events", "ws:///v1/events", "ws://user@h/v1/events", "ws://h:80x/v1/events",
                          "ws://[::1/v1/events", "ws://h/v1/ev ents"})
    EXPECT_FALSE(detail::parse_events_url(bad)) << bad;

  EXPECT_TRUE(detail::valid_header_value("Bearer abc\tdef"));
  // A line break would end this header and start another; a tab is legal inside a value.
  EXPECT_FALSE(detail::valid_header_value("Bearer abc\r\nX-Evil: 1"));
  EXPECT_FALSE(detail::valid_header_value(std::string("Bearer \x7f")));
}

}  // namespace
}  // namespace zq::app::test
