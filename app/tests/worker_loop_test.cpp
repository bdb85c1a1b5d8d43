// The shared worker loop: what wakes it, how pokes coalesce, its waits and
// how it stops. Every wait here is for an observed pass, with a generous
// bound that only a broken loop reaches.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zq/app/worker_loop.hpp>

namespace zq::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s;

// What the passes saw, for the test thread to wait on.
struct Seen {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> values;  // one entry per pass

  void add(int v) {
    std::lock_guard lock(m);
    values.push_back(v);
    cv.notify_all();
  }
  bool wait_count(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, kBound, [&] { return values.size() >= n; });
  }
  std::vector<int> copy() {
    std::lock_guard lock(m);
    return values;
  }
};

template <class F>
bool eventually(F done) {
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A gate a pass blocks on until the test opens it.
struct Gate {
  std::promise<void> entered;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(WorkerLoop, APokeWakesALoopWithoutAPeriodAndTheThreadCarriesItsName) {
  WorkerLoop loop("worker-test");
  Seen seen;
  std::string name;
  loop.poke();  // before start: kept, and brings the first pass forward
  loop.start([&] {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    seen.add(1);
  });
  ASSERT_TRUE(seen.wait_count(1));
  loop.poke();
  ASSERT_TRUE(seen.wait_count(2));
  EXPECT_EQ(name, "worker-test");
}

TEST(WorkerLoop, PokesDuringAPassCoalesceIntoExactlyOneMore) {
  WorkerLoop loop("worker-test");
  Gate gate;
  Seen seen;
  std::uint64_t queued_in_second = 99;
  loop.start([&] {
    if (seen.copy().empty()) {
      gate.entered.set_value();
      gate.opened.wait();
    } else {
      queued_in_second = loop.queued_pokes();
    }
    seen.add(0);
  });
  loop.poke();
  ASSERT_EQ(gate.entered.get_future().wait_for(kBound), std::future_status::ready);
  for (int i = 0; i < 5; ++i) loop.poke();
  EXPECT_EQ(loop.queued_pokes(), 5u);
  gate.open.set_value();
  ASSERT_TRUE(seen.wait_count(2));
  // The second pass took all five pokes: none is left to start a third,
  // and without a period nothing else can.
  EXPECT_EQ(queued_in_second, 0u);
  EXPECT_EQ(loop.queued_pokes(), 0u);
}

TEST(WorkerLoop, EveryPokeIsFollowedByAPassThatSeesIt) {
  // A poke racing with the end of a pass must still lead to a pass; a lost
  // one leaves the loop asleep (it has no period) and the wait runs out.
  WorkerLoop loop("worker-test");
  std::mutex m;
  std::condition_variable cv;
  int target = 0, reached = 0;
  loop.start([&] {
    std::lock_guard lock(m);
    reached = target;
    cv.notify_all();
  });
  for (int i = 1; i <= 500; ++i) {
    {
      std::lock_guard lock(m);
      target = i;
    }
    loop.poke();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return reached == i; })) << "poke " << i;
  }
}

TEST(WorkerLoop, APokeFromInsideAPassRunsOneMore) {
  // The poke lands after the pass took its pokes and before the next wait.
  WorkerLoop loop("worker-test");
  Seen seen;
  loop.start([&] {
    const std::size_t n = seen.copy().size();
    if (n < 50) loop.poke();
    seen.add(static_cast<int>(n));
  });
  loop.poke();
  ASSERT_TRUE(seen.wait_count(51));
}

TEST(WorkerLoop, ThePeriodAndTheFirstWaitRunPassesWithoutPokes) {
  {
    WorkerLoop loop("worker-test", 1ms);
    Seen seen;
    loop.start([&] { seen.add(0); });
    ASSERT_TRUE(seen.wait_count(3));
  }
  {
    // A first wait of its own: one pass on its own, the rest only when poked.
    WorkerLoop loop("worker-test", WorkerLoop::kForever, 1ms);
    Seen seen;
    loop.start([&] { seen.add(0); });
    ASSERT_TRUE(seen.wait_count(1));
    loop.poke();
    ASSERT_TRUE(seen.wait_count(2));
    loop.stop();
    EXPECT_EQ(seen.copy().size(), 2u);
  }
}

TEST(WorkerLoop, APassChoosesTheNextWait) {
  // Poked once; the passes then shorten the wait, and the third puts it back.
  WorkerLoop loop("worker-test");
  Seen seen;
  loop.start([&] {
    const std::size_t n = seen.copy().size();
    loop.set_period(n < 2 ? 1ms : WorkerLoop::kForever);
    seen.add(static_cast<int>(n));
  });
  loop.poke();
  ASSERT_TRUE(seen.wait_count(3));
  loop.stop();
  EXPECT_EQ(seen.copy(), (std::vector<int>{0, 1, 2}));
}

TEST(WorkerLoop, StopWaitsForTheRunningPassAndDropsQueuedPokes) {
  WorkerLoop loop("worker-test");
  Gate gate;
  Seen seen;
  loop.start([&] {
    gate.entered.set_value();
    gate.opened.wait();
    seen.add(0);
  });
  loop.poke();
  ASSERT_EQ(gate.entered.get_future().wait_for(kBound), std::future_status::ready);
  loop.poke();  // would bring another pass, but stop comes first
  EXPECT_EQ(loop.queued_pokes(), 1u);
  auto stopped = std::async(std::launch::async, [&] { loop.stop(); });
  // stop() has begun once it dropped the queued poke; the pass still runs.
  ASSERT_TRUE(eventually([&] { return loop.queued_pokes() == 0; }));
  gate.open.set_value();
  ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready);
  // stop() returned only after the pass finished, and no pass followed it.
  EXPECT_EQ(seen.copy().size(), 1u);
  EXPECT_EQ(loop.passes(), 1u);
  loop.poke();
  EXPECT_EQ(loop.queued_pokes(), 0u);
  loop.stop();  // again, and once more from the destructor
}

TEST(WorkerLoop, StopsFromAnotherThreadWhileAsleepOrNeverStarted) {
  WorkerLoop idle("worker-test");
  idle.stop();
  idle.stop();

  WorkerLoop loop("worker-test", 1h);
  loop.start([] {});
  auto stopped = std::async(std::launch::async, [&] { loop.stop(); });
  ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(loop.passes(), 0u);
}

}  // namespace
}  // namespace zq::app
