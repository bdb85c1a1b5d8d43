#include <thread>

#include <zq/app/clipboard_guard.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `pred` holds.
template <class P>
bool eventually(P pred) {
  for (int i = 0; i < 400; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

struct ClipboardGuard : ::testing::Test {
  std::shared_ptr<MemClipboard> cb = std::make_shared<MemClipboard>();
  std::shared_ptr<Clipboard> as_clipboard() { return cb; }
};

TEST_F(ClipboardGuard, SecretIsMarkedWipedAndClearedAfterTheDelay) {
  std::string secret = "hunter2";
  ASSERT_TRUE(copy_secret(as_clipboard(), secret, 30ms));
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(cb->text(), "hunter2");
  EXPECT_TRUE(cb->secret());
  EXPECT_TRUE(eventually([&] { return !cb->text().has_value(); }));
}

TEST_F(ClipboardGuard, OtherTextIsLeftAlone) {
  std::string secret = "s1";
  ASSERT_TRUE(copy_secret(as_clipboard(), secret, 30ms));
  ASSERT_TRUE(cb->set_text("user text", false));
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(cb->text(), "user text");
  EXPECT_EQ(cb->clears.load(), 0);
}

TEST_F(ClipboardGuard, SameTextCopiedPlainlyIsStillCleared) {
  std::string secret = "same";
  ASSERT_TRUE(copy_secret(as_clipboard(), secret, 30ms));
  ASSERT_TRUE(cb->set_text("same", false));
  EXPECT_TRUE(eventually([&] { return !cb->text().has_value(); }));
}

TEST_F(ClipboardGuard, ImageOnTheClipboardIsNotCleared) {
  std::string secret = "s";
  ASSERT_TRUE(copy_secret(as_clipboard(), secret, 30ms));
  cb->put_image();
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(cb->clears.load(), 0);
}

TEST_F(ClipboardGuard, ANewerSecretOwnsTheClipboard) {
  std::string a = "same", b = "same";
  ASSERT_TRUE(copy_secret(as_clipboard(), a, 40ms));
  auto gen = secret_copy_generation();
  ASSERT_TRUE(copy_secret(as_clipboard(), b, 250ms));
  EXPECT_EQ(secret_copy_generation(), gen + 1);
  // A's timer fires and ends without clearing; B's clears later.
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(cb->text(), "same");
  EXPECT_TRUE(eventually([&] { return !cb->text().has_value(); }));
  EXPECT_EQ(cb->clears.load(), 1);
}

TEST_F(ClipboardGuard, FailedWriteWipesAndStartsNoTimer) {
  cb->fail = true;
  auto gen = secret_copy_generation();
  std::string secret = "pw";
  auto r = copy_secret(as_clipboard(), secret, 10ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret_copy_generation(), gen);
  EXPECT_EQ(clipboard_error(r.error()).to_json().dump(),
            R"({"code":"clipboard","message":"写入剪贴板失败：no clipboard"})");
}

}  // namespace
}  // namespace zq::app::test
