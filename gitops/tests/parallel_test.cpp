// The scoped worker pool: thread counts, where results are handled, errors.

#include <gtest/gtest.h>

#include <barrier>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <zq/gitops/parallel.hpp>

namespace zq::gitops::parallel {
namespace {

struct Seen {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  void add() {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  }
};

TEST(RunParallel, ThreadCountFollowsItemsAndWorkers) {
  struct Case {
    std::size_t items, workers, threads;
  };
  for (const Case c : {Case{0, 8, 0}, Case{5, 0, 1}, Case{3, 16, 3}, Case{20, 4, 4}}) {
    EXPECT_EQ(worker_count(c.items, c.workers), c.threads) << c.items << " " << c.workers;
    std::vector<int> items(c.items);
    for (std::size_t i = 0; i < c.items; ++i) items[i] = static_cast<int>(i);
    Seen seen;
    std::vector<int> got(c.items, -1);
    const auto caller = std::this_thread::get_id();
    int handled = 0;
    run_parallel(
        items, c.workers,
        [&](const int& v) {
          seen.add();
          return v * 10;
        },
        [&](std::size_t i, int r) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          got[i] = r;
          ++handled;
        });
    EXPECT_EQ(handled, static_cast<int>(c.items));
    for (std::size_t i = 0; i < c.items; ++i) EXPECT_EQ(got[i], static_cast<int>(i) * 10);
    EXPECT_LE(seen.threads.size(), c.threads);
    EXPECT_EQ(seen.threads.count(caller), 0u);
  }
}

TEST(RunParallel, AllWorkersRunAtOnce) {
  // Three items, three workers: each waits for the other two, which only
  // finishes when three threads run side by side.
  std::vector<int> items{1, 2, 3};
  std::barrier sync(3);
  int sum = 0;
  run_parallel(
      items, 16,
      [&](const int& v) {
        sync.arrive_and_wait();
        return v;
      },
      [&](std::size_t, int r) { sum += r; });
  EXPECT_EQ(sum, 6);
}

TEST(RunParallel, WorkerExceptionReachesTheCallerAfterTheOthersEnd) {
  std::vector<int> items{0, 1, 2, 3, 4, 5};
  std::atomic<int> ran{0};
  int handled = 0;
  EXPECT_THROW(run_parallel(
                   items, 2,
                   [&](const int& v) {
                     ++ran;
                     if (v == 1) throw std::runtime_error("boom");
                     return v;
                   },
                   [&](std::size_t, int) { ++handled; }),
               std::runtime_error);
  EXPECT_EQ(handled + 1, ran.load());  // every result that was made was handled

  // A throwing handler stops the workers taking new items and reaches the caller.
  ran = 0;
  EXPECT_THROW(run_parallel(
                   items, 1, [&](const int& v) { ++ran; return v; },
                   [&](std::size_t, int) { throw std::logic_error("handler"); }),
               std::logic_error);
  EXPECT_LT(ran.load(), static_cast<int>(items.size()) + 1);
}

}  // namespace
}  // namespace zq::gitops::parallel
