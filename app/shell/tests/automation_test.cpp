// The automation switch: its command line, the inspector addresses it
// accepts, and what it changes in the window layer. The WebDriver session
// itself is driven end to end in tests/e2e.
#include <string>
#include <utility>
#include <vector>

// Before the desktop's headers, whose X11 macros (None, Status) would clash.
#include <zq/app/start.hpp>

#include "desktop_fixture.hpp"
#include <zq/shell/automation.hpp>

namespace zq::shell::test {
namespace {

// Covers automation from the command line to the windows. Parsing never fails by itself: it
// collects the switch, the loopback options and the unknown arguments, and a separate check turns
// a bad combination into a refusal message. Accepted loopback options are then copied into the
// start options. The later tests build a shell with and without automation and compare the web
// context and its views. The last one plays the part of a connecting driver by emitting WebKit's
// signals itself.
TEST(LaunchOptions, OnlyTheSwitchIsReadAndTheRestIsReported) {
  struct Case {
    std::vector<const char*> argv;
    bool automation;
    std::vector<std::string> unknown;
  };
  // Only the exact spelling counts: "--automation=1" leaves the switch off and is reported as
  // unknown. Repeating the switch is harmless, and an empty argument is still reported. The
  // program name is skipped.
  const Case cases[] = {
      {{"torvanel"}, false, {}},
      {{"torvanel", "--automation"}, true, {}},
      {{"torvanel", "--automation", "--automation"}, true, {}},
      {{"torvanel", "--automation=1"}, false, {"--automation=1"}},
      {{"torvanel", "-automation", "--AUTOMATION"}, false, {"-automation", "--AUTOMATION"}},
      {{"torvanel", "x", "--automation", ""}, true, {"x", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.unknown));
    LaunchOptions o = parse_launch_options(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(o.automation, c.automation);
    EXPECT_EQ(o.unknown, c.unknown);
  }
  // An empty command line with a null array must be accepted as well.
  EXPECT_FALSE(parse_launch_options(0, nullptr).automation);
}

// The driver's loopback options, with the same names, reach the start only
// under --automation.
TEST(LaunchOptions, LoopbackOptionsReachTheStartOnlyWithTheSwitch) {
  const std::vector<const char*> argv = {"torvanel",          "--automation",     "--server",
                                         "http://127.0.0.1:1", "--sync-root-ca",   "/tmp/ca.pem",
                                         "--update-endpoint",  "http://127.0.0.1:2/u.json", "--update-pubkey",
                                         "UFVC",               "--quota-base",     "http://127.0.0.1:3",
                                         "--hosting-endpoint", "http://127.0.0.1:4"};
  LaunchOptions o = parse_launch_options(static_cast<int>(argv.size()), argv.data());
  EXPECT_TRUE(o.unknown.empty());
  // With the switch present and a value after each option there is nothing to refuse.
  EXPECT_FALSE(launch_refusal(o).has_value());
  app::StartOptions start;
  apply_loopback(o.loopback, start);
  EXPECT_EQ(start.server, "http://127.0.0.1:1");
  EXPECT_EQ(start.sync.extra_root_ca, "/tmp/ca.pem");
  EXPECT_EQ(start.updater.endpoint, "http://127.0.0.1:2/u.json");
  EXPECT_EQ(start.updater.pubkey, "UFVC");
  // The single base address is spread over the quota hosts; one of them is compared with what
  // all_at makes of the same base.
  EXPECT_EQ(start.quota.probe.hosts.deepseek, zq::quota::Hosts::all_at("http://127.0.0.1:3").deepseek);
  ASSERT_TRUE(start.hosting.has_value());
  EXPECT_EQ(start.hosting->origin(), "http://127.0.0.1:4");

  // Nothing given: the start keeps its own addresses.
  app::StartOptions untouched;
  // A count of 1 exposes only the program name, although the array goes on with the options used
  // above.
  apply_loopback(parse_launch_options(1, argv.data()).loopback, untouched);
  EXPECT_FALSE(untouched.server.has_value());
  EXPECT_TRUE(untouched.updater.endpoint.empty());
  EXPECT_FALSE(untouched.hosting.has_value());
}

TEST(LaunchOptions, LoopbackOptionsWithoutTheSwitchOrAValueAreRefused) {
  struct Case {
    std::vector<const char*> argv;
    const char* refusal;  // a part of the message
  };
  // In the second case "--automation=1" is not the switch, so the option stands without it. The
  // third lacks both switch and value, and the missing switch is what gets reported. The last has
  // neither scheme nor port.
  const Case cases[] = {
      {{"torvanel", "--server", "http://127.0.0.1:1"}, "只能与 --automation 一起使用"},
      {{"torvanel", "--quota-base", "http://127.0.0.1:1", "--automation=1"}, "只能与 --automation 一起使用"},
      {{"torvanel", "--hosting-endpoint"}, "只能与 --automation 一起使用"},
      {{"torvanel", "--automation", "--update-pubkey"}, "--update-pubkey 缺少取值"},
      {{"torvanel", "--automation", "--hosting-endpoint", "127.0.0.1"}, "--hosting-endpoint 需要 scheme://host:port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    auto refusal = launch_refusal(parse_launch_options(static_cast<int>(c.argv.size()), c.argv.data()));
    // Stops here when there is no refusal, since the message is dereferenced next.
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
  }
}

TEST(LaunchOptions, InspectorAddressMustBeLoopbackWithAPort) {
  // The host must be one of the accepted loopback spellings, matched exactly and in lower case, so
  // names that merely contain "localhost" fail. The port must be plain digits from 1 to 65535:
  // "65535" passes, while "0", "65536" and "+80" do not. The IPv6 address passes with or without
  // brackets, but not with an unclosed one.
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:4444", true},
      {"localhost:1", true},
      {"[::1]:65535", true},
      {"::1:8080", true},
      {"127.0.0.1", false},         // no port
      {"127.0.0.1:", false},
      {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:123456", false},
      {"127.0.0.1:+80", false},
      {"127.0.0.1:80x", false},
      {"127.0.0.2:80", false},      // loopback network, but not the address WebKit's driver uses
      {"0.0.0.0:4444", false},      // every interface
      {":4444", false},
      {"[::]:4444", false},
      {"[::1:4444", false},
      {"192.168.1.20:4444", false},
      {"localhost.example.com:80", false},
      {"evil.localhost:80", false},
      {"LOCALHOST:80", false},
      {"", false},
  };
  for (const auto& [address, ok] : cases) EXPECT_EQ(is_loopback_inspector_address(address), ok) << address;
}

bool controlled(WebKitWebView* view) { return webkit_web_view_is_controlled_by_automation(view) != FALSE; }

using Unautomated = DesktopTest;

// The plain fixture builds its shell with automation off, which is the default of automated().
TEST_F(Unautomated, ContextRefusesAutomationAndNoViewIsControlled) {
  EXPECT_FALSE(webkit_web_context_is_automation_allowed(shell_->context()));
  EXPECT_FALSE(controlled(shell_->web_view("main")));
  EXPECT_FALSE(controlled(shell_->web_view("panel")));
}

// The same fixture with a shell built for automation.
class Automated : public DesktopTest {
 protected:
  // Read in SetUp when the shell is constructed. By then the test object is complete, so this
  // override is the one called.
  bool automated() const override { return true; }
};

TEST_F(Automated, ContextAllowsAutomationAndEveryViewIsControlled) {
  EXPECT_TRUE(webkit_web_context_is_automation_allowed(shell_->context()));
  EXPECT_TRUE(controlled(shell_->web_view("main")));
  EXPECT_TRUE(controlled(shell_->web_view("panel")));
  shell_->show_confirm();  // windows made later are controlled too
  // The confirm window's view may not exist yet when show_confirm returns, so the main loop is
  // pumped until it does.
  ASSERT_TRUE(run_until([&] { return shell_->web_view("confirm") != nullptr; }));
  EXPECT_TRUE(controlled(shell_->web_view("confirm")));
}

TEST_F(Automated, SessionsBrowsingContextIsTheMainWindowShown) {
  // The main window has to start hidden; otherwise its being visible at the end would prove
  // nothing about the session.
  ASSERT_FALSE(shell_->is_visible("main"));
  ASSERT_TRUE(webkit_web_context_is_automation_allowed(shell_->context()));
  // A session object as WebKit hands one over when a driver connects.
  auto* session = static_cast<WebKitAutomationSession*>(
      g_object_new(WEBKIT_TYPE_AUTOMATION_SESSION, "id", "e2e-session", nullptr));
  // Handlers run before the emission returns, so the application info can be read from the session
  // right after it.
  g_signal_emit_by_name(shell_->context(), "automation-started", session);

  WebKitApplicationInfo* info = webkit_automation_session_get_application_info(session);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(webkit_application_info_get_name(info), config_.product_name.c_str());

  // Receives the signal's return value; it stays null if no handler answers with a view.
  WebKitWebView* answered = nullptr;
  g_signal_emit_by_name(session, "create-web-view", &answered);
  // The driver is given the existing main view, not a new one.
  EXPECT_EQ(answered, shell_->web_view("main"));
  // Showing the window may need further turns of the main loop, so this waits, whereas the panel
  // must still be hidden afterwards.
  EXPECT_TRUE(run_until([&] { return shell_->is_visible("main"); }));
  EXPECT_FALSE(shell_->is_visible("panel"));
  // Releases the reference that g_object_new gave to this test.
  g_object_unref(session);
}

}  // namespace
}  // namespace zq::shell::test
