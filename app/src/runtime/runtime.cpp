#include <zq/app/runtime.hpp>

#include <algorithm>
#include <exception>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zq::app {

namespace asio = boost::asio;

struct Runtime::Pools {
  Pools(unsigned a, unsigned b) : async(a), blocking(b) {}
  asio::thread_pool async;
  asio::thread_pool blocking;
  bool stopped = false;
};

Runtime::Runtime(unsigned async_threads, unsigned blocking_threads) {
  unsigned hw = std::max(2u, std::thread::hardware_concurrency());
  if (async_threads == 0) async_threads = hw;
  // Blocking work waits on locks, disks and child processes rather than
  // computing, so the pool is larger than the processor count.
  if (blocking_threads == 0) blocking_threads = std::max(8u, 2 * hw);
  pools_ = std::make_unique<Pools>(async_threads, blocking_threads);
}

Runtime::~Runtime() { stop(); }

asio::any_io_executor Runtime::async_executor() { return pools_->async.get_executor(); }
asio::any_io_executor Runtime::blocking_executor() { return pools_->blocking.get_executor(); }

void Runtime::stop() {
  if (!pools_ || pools_->stopped) return;
  pools_->stopped = true;
  // Tasks on the async pool may still wait for blocking work: let the async
  // pool drain while the blocking pool still runs.
  pools_->async.wait();
  pools_->blocking.wait();
}

// Not a coroutine itself: g++ 12 mishandles coroutine parameters of class
// type, so the work travels in the spawned lambda's captures instead.
asio::awaitable<void> run_blocking(Runtime& rt, std::function<void()> work) {
  return asio::co_spawn(
      rt.blocking_executor(),
      [work = std::move(work)]() -> asio::awaitable<void> {
        work();
        co_return;
      },
      asio::use_awaitable);
}

}  // namespace zq::app
