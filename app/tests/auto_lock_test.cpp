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
  Clock::time_point now = Clock::time_point(1'700'000'000s);
  Clock::time_point get() {
    std::lock_guard l(m);
    return now;
  }
  void advance(Clock::duration d) {
    std::lock_guard l(m);
    now += d;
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

TEST_F(AutoLockTest, ThreadLocksAfterAWallClockJump) {
  f.create_vault();
  LogCapture log;
  {
    AutoLock thread(f.app, AutoLock::Options{10ms, [&] { return t.get(); }});
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(f.state->vault->is_unlocked());
    t.advance(1min);
    for (int i = 0; i < 200 && f.events->names().empty(); ++i) std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(f.state->vault->is_unlocked());
  EXPECT_NE(log.text().find("自动锁定：Sleep"), std::string::npos);
}

}  // namespace
}  // namespace zq::app::test
