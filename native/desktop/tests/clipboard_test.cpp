// The GTK clipboard against a real X server (run under xvfb-run; skipped
// without a display). xclip plays the other applications.

#include <cstdio>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <zq/app/clipboard_guard.hpp>
#include <zq/native/desktop.hpp>

namespace zq::native {
namespace {

using namespace std::chrono_literals;

struct CmdRun {
  int status = -1;
  std::string out;
};

// Runs a shell command line (test-side only) while the GTK loop keeps
// answering selection requests.
CmdRun run_pumping(const std::string& command) {
  auto result = std::async(std::launch::async, [command] {
    CmdRun r;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
  });
  while (result.wait_for(0ms) != std::future_status::ready) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return result.get();
}

template <class P>
bool pump_until(P pred, std::chrono::milliseconds limit = 20000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

class GtkClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr))
      GTEST_SKIP() << "no X display";
    if (std::system("command -v xclip >/dev/null") != 0) GTEST_SKIP() << "xclip missing";
    clipboard = std::make_shared<GtkSystemClipboard>();
  }
  std::shared_ptr<GtkSystemClipboard> clipboard;
};

TEST_F(GtkClipboardTest, SecretCarriesThePasswordManagerHintAndIsClearedLater) {
  std::string secret = "s3cr3t pässword";
  ASSERT_TRUE(app::copy_secret(clipboard, secret, 2000ms));
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(GtkSystemClipboard::secrets_held(), 1);

  CmdRun targets = run_pumping("xclip -selection clipboard -o -t TARGETS");
  EXPECT_NE(targets.out.find("x-kde-passwordManagerHint"), std::string::npos) << targets.out;
  EXPECT_NE(targets.out.find("UTF8_STRING"), std::string::npos);
  EXPECT_EQ(run_pumping("xclip -selection clipboard -o -t x-kde-passwordManagerHint").out, "secret");
  EXPECT_EQ(run_pumping("xclip -selection clipboard -o").out, "s3cr3t pässword");

  // The timer clears it: nothing to paste and the buffer is gone.
  ASSERT_TRUE(pump_until([] { return GtkSystemClipboard::secrets_held() == 0; }, 20000ms));
  EXPECT_NE(run_pumping("xclip -selection clipboard -o 2>/dev/null").status, 0);
}

TEST_F(GtkClipboardTest, ClearWipesTheSecretAtOnce) {
  std::string secret = "wipe-me";
  ASSERT_TRUE(app::copy_secret(clipboard, secret, 60000ms));
  auto held = clipboard->read_text();  // answered from our own buffer
  ASSERT_TRUE(held);
  EXPECT_EQ(held->view(), "wipe-me");
  clipboard->clear();
  EXPECT_EQ(GtkSystemClipboard::secrets_held(), 0);
  EXPECT_NE(run_pumping("xclip -selection clipboard -o 2>/dev/null").status, 0);
  EXPECT_FALSE(clipboard->read_text());
}

TEST_F(GtkClipboardTest, PlainTextHasNoHint) {
  ASSERT_TRUE(clipboard->set_text("plain", false));
  CmdRun targets = run_pumping("xclip -selection clipboard -o -t TARGETS");
  EXPECT_EQ(targets.out.find("x-kde-passwordManagerHint"), std::string::npos) << targets.out;
  EXPECT_EQ(run_pumping("xclip -selection clipboard -o").out, "plain");
  auto back = clipboard->read_text();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view(), "plain");
}

TEST_F(GtkClipboardTest, TakeOverWipesTheSecretAndTheTimerLeavesTheOtherText) {
  std::string secret = "token-123";
  ASSERT_TRUE(app::copy_secret(clipboard, secret, 1000ms));
  ASSERT_EQ(GtkSystemClipboard::secrets_held(), 1);
  // Another application copies text: GTK releases our entry at once.
  // (xclip stays in the background serving the selection until it loses it.)
  run_pumping("printf other | xclip -selection clipboard -i >/dev/null 2>&1");
  EXPECT_TRUE(pump_until([] { return GtkSystemClipboard::secrets_held() == 0; }));
  // After the delay the other text is still there.
  std::this_thread::sleep_for(1200ms);
  pump_until([] { return false; }, 100ms);
  auto now = clipboard->read_text();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->view(), "other");
  clipboard->clear();  // takes the clipboard back, which ends xclip
}

}  // namespace
}  // namespace zq::native
