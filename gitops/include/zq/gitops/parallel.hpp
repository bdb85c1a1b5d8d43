#pragma once
// run_parallel: a small scoped worker pool for many independent git runs.
//
// Workers take the items in order from a shared counter and send each result
// to the calling thread, which hands it to the result handler in arrival
// order. The handler therefore runs on the caller's thread only, one result
// at a time, and needs no lock for the caller's own data. The call returns
// when every worker has ended.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zq::gitops::parallel {

// The number of threads run_parallel starts for `items` items and `workers`
// asked for: none without items, 1 when 0 is asked, never more than items.
inline std::size_t worker_count(std::size_t items, std::size_t workers) {
  if (items == 0) return 0;
  return std::min(workers == 0 ? std::size_t{1} : workers, items);
}

// Runs `work(items[i])` for every item on at most `workers` threads and calls
// `handle(i, result)` on the calling thread as each result arrives. An
// exception thrown by `work` ends that worker and is thrown again here once
// all workers have ended (the first one, when several threw); an exception
// thrown by `handle` stops the workers from taking new items and is thrown
// again after they have ended.
template <class Items, class Work, class Handle>
void run_parallel(const Items& items, std::size_t workers, Work&& work, Handle&& handle) {
  using Item = typename Items::value_type;
  using Result = std::decay_t<std::invoke_result_t<Work&, const Item&>>;

  const std::size_t n = std::size(items);
  const std::size_t threads = worker_count(n, workers);
  if (threads == 0) return;

  std::atomic<std::size_t> next{0};
  std::atomic<bool> receiver_gone{false};
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<std::size_t, Result>> results;
  std::size_t running = threads;
  std::exception_ptr worker_error;

  auto worker = [&] {
    try {
      for (;;) {
        if (receiver_gone.load()) break;
        const std::size_t i = next.fetch_add(1);
        if (i >= n) break;
        Result r = work(items[i]);
        std::lock_guard lock(mutex);
        results.emplace_back(i, std::move(r));
        ready.notify_one();
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!worker_error) worker_error = std::current_exception();
    }
    std::lock_guard lock(mutex);
    --running;
    ready.notify_one();
  };

  std::vector<std::jthread> pool;
  pool.reserve(threads);
  std::exception_ptr handler_error;
  try {
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  } catch (...) {
    // Out of threads: the workers already started finish the list alone.
    std::lock_guard lock(mutex);
    running -= threads - pool.size();
    if (pool.empty()) handler_error = std::current_exception();
  }

  for (;;) {
    std::optional<std::pair<std::size_t, Result>> got;
    {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return !results.empty() || running == 0; });
      if (results.empty()) break;
      got.emplace(std::move(results.front()));
      results.pop_front();
    }
    if (handler_error) continue;  // drain only
    try {
      handle(got->first, std::move(got->second));
    } catch (...) {
      handler_error = std::current_exception();
      receiver_gone.store(true);
    }
  }
  pool.clear();  // joins
  if (handler_error) std::rethrow_exception(handler_error);
  if (worker_error) std::rethrow_exception(worker_error);
}

}  // namespace zq::gitops::parallel
