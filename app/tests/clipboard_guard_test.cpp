/*
 * Checks how copy_secret puts a secret on the clipboard, wipes the caller's string and later
 * clears the clipboard, but only if that secret still owns it. Time comes from ManualTimer:
 * copy_secret hands it a check with a delay, and the check runs inside advance() on the test's own
 * thread, so no test sleeps through a real delay. The last two tests race several threads through
 * copy_secret and advance the clock only after joining them, which leaves the order of the writes
 * as the one thing that varies.
 */
#include <condition_variable>
#include <map>
#include <thread>

#include <zq/app/clipboard_guard.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

using namespace std::chrono_literals;

// Clearing checks on a virtual clock: advance() runs every check that has
// come due, in order, on the calling thread.
class ManualTimer : public ClearTimer {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> check) override {
    std::lock_guard lock(mutex_);
    due_.emplace(now_ + delay, std::move(check));
  }
  // Moves the due checks out under the lock but runs them after releasing it, so a check may call
  // after() or pending() without deadlocking. A check added during the run waits for the next
  // advance(), even if it is already due.
  void advance(std::chrono::milliseconds by) {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      // upper_bound takes in checks due exactly now: a 30 s check runs after steps of 29 s and 1
      // s.
      auto end = due_.upper_bound(now_);
      for (auto it = due_.begin(); it != end; ++it) run.push_back(std::move(it->second));
      due_.erase(due_.begin(), end);
    }
    for (auto& check : run) check();
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return due_.size();
  }

 private:
  std::mutex mutex_;
  std::chrono::milliseconds now_{0};
  // Keyed by due time on the virtual clock. A multimap keeps checks with equal times, in the order
  // they were added.
  std::multimap<std::chrono::milliseconds, std::function<void()>> due_;
};

struct ClipboardGuard : ::testing::Test {
  std::shared_ptr<MemClipboard> cb = std::make_shared<MemClipboard>();
  ManualTimer timer;
  // Takes the text by value so that tests can pass literals; copy_secret empties the string it is
  // given, which here is only this local copy.
  std::expected<void, std::string> copy(std::string text, std::chrono::milliseconds delay) {
    return copy_secret(cb, text, delay, timer);
  }
};

TEST_F(ClipboardGuard, SecretIsMarkedWipedAndClearedAfterTheDelay) {
  std::string secret = "hunter2";
  ASSERT_TRUE(copy_secret(cb, secret, 30s, timer));
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(cb->text(), "hunter2");
  EXPECT_TRUE(cb->secret());
  timer.advance(29s);
  EXPECT_EQ(cb->text(), "hunter2");
  timer.advance(1s);
  EXPECT_FALSE(cb->text().has_value());
}

TEST_F(ClipboardGuard, OtherTextIsLeftAlone) {
  ASSERT_TRUE(copy("s1", 30s));
  ASSERT_TRUE(cb->set_text("user text", false));
  timer.advance(30s);
  EXPECT_EQ(cb->text(), "user text");
  EXPECT_EQ(cb->clears.load(), 0);
}

// The check goes by the text on the clipboard, so a plain copy of the same text does not protect
// it.
TEST_F(ClipboardGuard, SameTextCopiedPlainlyIsStillCleared) {
  ASSERT_TRUE(copy("same", 30s));
  ASSERT_TRUE(cb->set_text("same", false));
  timer.advance(30s);
  EXPECT_FALSE(cb->text().has_value());
}

TEST_F(ClipboardGuard, ImageOnTheClipboardIsNotCleared) {
  ASSERT_TRUE(copy("s", 30s));
  cb->put_image();
  timer.advance(30s);
  EXPECT_EQ(cb->clears.load(), 0);
}

TEST_F(ClipboardGuard, ANewerSecretOwnsTheClipboard) {
  ASSERT_TRUE(copy("same", 40s));
  // The counter is shared by the whole process and other tests move it too, so only the difference
  // is compared.
  auto gen = secret_copy_generation();
  ASSERT_TRUE(copy("same", 250s));
  EXPECT_EQ(secret_copy_generation(), gen + 1);
  // The first check comes due and ends without clearing; the second clears.
  timer.advance(40s);
  // The text still matches here, so only the newer generation can have stopped the first check.
  // The second is due at 40 s + 210 s = 250 s.
  EXPECT_EQ(cb->text(), "same");
  timer.advance(210s);
  EXPECT_FALSE(cb->text().has_value());
  EXPECT_EQ(cb->clears.load(), 1);
}

// A failed write must not take a new generation: that would outdate the check of an earlier secret
// that may still be on the clipboard.
TEST_F(ClipboardGuard, FailedWriteWipesAndStartsNoTimer) {
  cb->fail = true;
  auto gen = secret_copy_generation();
  std::string secret = "pw";
  auto r = copy_secret(cb, secret, 10s, timer);
  ASSERT_FALSE(r);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret_copy_generation(), gen);
  EXPECT_EQ(timer.pending(), 0u);
  EXPECT_EQ(clipboard_error(r.error()).to_json().dump(),
            R"({"code":"clipboard","message":"写入剪贴板失败：no clipboard"})");
}

// A clipboard whose first write lands and then stalls until a second write
// has landed too — or, when writes are kept apart, until a short grace ends.
class StallingClipboard : public MemClipboard {
 public:
  std::expected<void, std::string> set_text(std::string_view text, bool secret) override {
    auto r = MemClipboard::set_text(text, secret);
    std::unique_lock lock(mutex_);
    const int mine = ++writes_;
    landed_.notify_all();
    // Waiting releases mutex_, so a second writer can land meanwhile. The 100 ms limit keeps the
    // test from hanging when copy_secret lets no second write in until the first returns.
    if (mine == 1) landed_.wait_for(lock, 100ms, [this] { return writes_ >= 2; });
    return r;
  }
  // Returns at once if the write has already landed. Starting the second thread after this fixes
  // which secret is written later.
  void wait_for_first_write() {
    std::unique_lock lock(mutex_);
    landed_.wait(lock, [this] { return writes_ >= 1; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable landed_;
  int writes_ = 0;
};

// Two copies racing: the later secret on the clipboard must carry the later
// number, else no check ever clears it.
TEST(ClipboardGuardRace, TheSecretLeftOnTheClipboardIsCleared) {
  auto cb = std::make_shared<StallingClipboard>();
  ManualTimer timer;
  std::thread first([&] {
    std::string a = "first secret";
    EXPECT_TRUE(copy_secret(cb, a, 30s, timer));
  });
  cb->wait_for_first_write();
  std::thread second([&] {
    std::string b = "second secret";
    EXPECT_TRUE(copy_secret(cb, b, 30s, timer));
  });
  first.join();
  second.join();
  ASSERT_TRUE(cb->text().has_value());
  timer.advance(30s);
  EXPECT_FALSE(cb->text().has_value()) << "left on the clipboard: " << *cb->text();
}

TEST(ClipboardGuardRace, ManyConcurrentCopiesLeaveNothingBehind) {
  auto cb = std::make_shared<MemClipboard>();
  ManualTimer timer;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string s = "secret " + std::to_string(t) + "/" + std::to_string(i);
        // Delays cycle through 1, 2 and 3 ms. The virtual clock stands still while the threads
        // run, so all 400 checks are pending until the single advance().
        EXPECT_TRUE(copy_secret(cb, s, std::chrono::milliseconds(1 + i % 3), timer));
      }
    });
  }
  for (auto& t : threads) t.join();
  timer.advance(10s);
  EXPECT_FALSE(cb->text().has_value());
  // Of the 400 checks only the one with the newest generation may clear.
  EXPECT_EQ(cb->clears.load(), 1);
}

}  // namespace
}  // namespace zq::app::test
