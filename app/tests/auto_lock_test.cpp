#include <condition_variable>
#include <future>
#include <sstream>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>

#include <zq/app/auto_lock.hpp>
#include <zq/app/log.hpp>
#include <zq/core/vault.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

struct FakeTime {
  std::mutex m;
  std::condition_variable read;
  Clock::time_point now = Clock::time_point(1'700'000'000s);
  int reads = 0;
  Clock::time_point get() {
    std::lock_guard l(m);
    ++reads;
    read.notify_all();
    return now;
  }
  void advance(Clock::duration d) {
    std::lock_guard l(m);
    now += d;
  }
  int read_count() {
    std::lock_guard l(m);
    return reads;
  }
  // Waits (bounded) until the clock has been read more than `count` times.
  bool wait_for_read_after(int count) {
    std::unique_lock l(m);
    return read.wait_for(l, 5s, [&] { return reads > count; });
  }
};

struct FakeIdle : IdleClock {
  std::atomic<double> seconds{0};
  std::chrono::duration<double> idle() override { return std::chrono::duration<double>(seconds.load()); }
};

// Captures what the module loggers write while it lives.
struct LogCapture {
  std::ostringstream out;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  LogCapture() { log::sinks()->add_sink(sink); }
  ~LogCapture() { log::sinks()->remove_sink(sink); }
  std::string text() {
    log::get("idle")->flush();
    return out.str();
  }
};

TEST(WatcherTest, SleepGapAndIdleLimit) {
  FakeTime t;
  FakeIdle idle;
  Watcher w([&] { return t.get(); }, idle);
  const auto limit = 15min;

  t.advance(5s);
  EXPECT_EQ(w.tick(limit), std::nullopt);
  t.advance(30s);  // exactly 30 s is not a sleep
  EXPECT_EQ(w.tick(limit), std::nullopt);
  t.advance(30s + 1ns);
  EXPECT_EQ(w.tick(limit), LockReason::Sleep);
  t.advance(-1h);  // clock set back: no gap
  EXPECT_EQ(w.tick(limit), std::nullopt);
  t.advance(5s);
  idle.seconds = 15 * 60;
  EXPECT_EQ(w.tick(limit), LockReason::Idle);
  idle.seconds = 15 * 60 - 1;
  t.advance(5s);
  EXPECT_EQ(w.tick(limit), std::nullopt);
  idle.seconds = 1e9;
  t.advance(1min);  // both signals: sleep is reported
  EXPECT_EQ(w.tick(limit), LockReason::Sleep);
  idle.seconds = -3;  // negative idle counts as zero
  t.advance(5s);
  EXPECT_EQ(w.tick(0s), LockReason::Idle);
}

struct AutoLockTest : ::testing::Test {
  AppFixture f;
  FakeTime t;
  std::shared_ptr<FakeIdle> idle = std::make_shared<FakeIdle>();
  void SetUp() override { f.app.registry().put<IdleClock>(idle); }
};

TEST_F(AutoLockTest, PassLocksAnIdleUnlockedVaultAndLogsTheReason) {
  f.create_vault();
  LogCapture log;
  Watcher w([&] { return t.get(); }, *idle);
  t.advance(5s);
  idle->seconds = 14 * 60;
  EXPECT_EQ(auto_lock_pass(f.app, w), std::nullopt);
  EXPECT_TRUE(f.state->vault->is_unlocked());

  t.advance(5s);
  idle->seconds = 15 * 60;
  EXPECT_EQ(auto_lock_pass(f.app, w), LockReason::Idle);
  EXPECT_FALSE(f.state->vault->is_unlocked());
  EXPECT_NE(log.text().find("自动锁定：Idle"), std::string::npos);
  EXPECT_EQ(f.events->names(), std::vector<std::string>{"vault-changed"});
}

TEST_F(AutoLockTest, NothingHappensWithoutAnUnlockedVault) {
  LogCapture log;
  Watcher w([&] { return t.get(); }, *idle);
  idle->seconds = 1e6;
  t.advance(2h);
  EXPECT_EQ(auto_lock_pass(f.app, w), std::nullopt);  // no vault
  f.create_vault();
  f.state->vault->lock();
  t.advance(2h);
  EXPECT_EQ(auto_lock_pass(f.app, w), std::nullopt);  // locked vault
  EXPECT_TRUE(f.events->names().empty());
  EXPECT_EQ(log.text().find("自动锁定"), std::string::npos);
}

TEST_F(AutoLockTest, SleepWhileLockedOnlyMovesTheWatcher) {
  f.create_vault();
  f.state->vault->lock();
  Watcher w([&] { return t.get(); }, *idle);
  t.advance(1h);  // slept while locked
  EXPECT_EQ(auto_lock_pass(f.app, w), std::nullopt);
  // An unlock after that pass is not undone by the old sleep.
  f.unlock();
  t.advance(5s);
  EXPECT_EQ(auto_lock_pass(f.app, w), std::nullopt);
  EXPECT_TRUE(f.state->vault->is_unlocked());
}

TEST_F(AutoLockTest, ZeroMinutesLocksAtTheNextPass) {
  f.create_vault();
  {
    std::lock_guard l(f.state->settings_mutex);
    f.state->settings.auto_lock_minutes = 0;
  }
  Watcher w([&] { return t.get(); }, *idle);
  t.advance(5s);
  EXPECT_EQ(auto_lock_pass(f.app, w), LockReason::Idle);
}

// An import or a sync may hold the vault lock far longer than the sleep gap;
// the passes during it must not wait for that lock and read the wait as a
// sleep of the machine.
TEST_F(AutoLockTest, AVaultOperationLongerThanTheSleepGapIsNotASleep) {
  f.create_vault();
  LogCapture log;
  Watcher w([&] { return t.get(); }, *idle);
  std::unique_lock held(f.state->vault_mutex);  // a 40 s operation
  bool waited = false;
  for (int i = 0; i < 8 && !waited; ++i) {
    t.advance(5s);
    auto pass = std::async(std::launch::async, [&] { return auto_lock_pass(f.app, w); });
    if (pass.wait_for(5s) != std::future_status::ready) {
      waited = true;
      t.advance(40s);  // the operation goes on while the pass waits
      held.unlock();
    }
    EXPECT_EQ(pass.get(), std::nullopt) << "pass " << i;
  }
  EXPECT_FALSE(waited) << "a pass waited for the vault lock";
  if (held.owns_lock()) held.unlock();
  t.advance(5s);
  EXPECT_EQ(auto_lock_pass(f.app, w), std::nullopt);
  EXPECT_TRUE(f.state->vault->is_unlocked());
  EXPECT_EQ(log.text().find("自动锁定"), std::string::npos);
}

// A pass that found a reason while the vault was busy locks once the
// operation ends, for that reason, and its wait is not a sleep either.
TEST_F(AutoLockTest, AReasonFoundDuringAVaultOperationLocksAfterIt) {
  f.create_vault();
  LogCapture log;
  Watcher w([&] { return t.get(); }, *idle);
  idle->seconds = 15 * 60;
  std::unique_lock held(f.state->vault_mutex);
  t.advance(5s);
  const int reads = t.read_count();
  auto pass = std::async(std::launch::async, [&] { return auto_lock_pass(f.app, w); });
  EXPECT_TRUE(t.wait_for_read_after(reads)) << "the pass did not look at the clock before the vault lock";
  t.advance(40s);  // the operation holding the vault lock
  held.unlock();
  EXPECT_EQ(pass.get(), LockReason::Idle);
  EXPECT_FALSE(f.state->vault->is_unlocked());
  EXPECT_NE(log.text().find("自动锁定：Idle"), std::string::npos);

  // The user is back at once and unlocks: the next pass finds no reason.
  idle->seconds = 0;
  f.unlock();
  t.advance(5s);
  EXPECT_EQ(auto_lock_pass(f.app, w), std::nullopt);
  EXPECT_TRUE(f.state->vault->is_unlocked());
}

TEST_F(AutoLockTest, ThreadLocksAfterAWallClockJump) {
  f.create_vault();
  LogCapture log;
  {
    AutoLock thread(f.app, AutoLock::Options{10ms, [&] { return t.get(); }});
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(f.state->vault->is_unlocked());
    t.advance(1min);
    for (int i = 0; i < 4000 && f.events->names().empty(); ++i) std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(f.state->vault->is_unlocked());
  EXPECT_NE(log.text().find("自动锁定：Sleep"), std::string::npos);
}

}  // namespace
}  // namespace zq::app::test
