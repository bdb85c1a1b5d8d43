#pragma once
// The async runtime of the command layer: a pool of worker threads for the
// tasks of asynchronous commands, and a separate pool of blocking threads
// for work that may wait (blocking commands and the blocking parts of tasks:
// vault lock, key derivation, files, processes), so that blocking work never
// occupies an async worker.

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zq::app {

class Runtime {
 public:
  // Zero picks a size from the number of processors.
  explicit Runtime(unsigned async_threads = 0, unsigned blocking_threads = 0);
  ~Runtime();  // stop()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor async_executor();
  boost::asio::any_io_executor blocking_executor();

  // Lets queued work finish, then joins every thread. Idempotent.
  void stop();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

// Runs `work` on the blocking pool of `rt` and resumes the awaiting task when
// it is done. An exception thrown by `work` is rethrown in the awaiting task.
boost::asio::awaitable<void> run_blocking(Runtime& rt, std::function<void()> work);

}  // namespace zq::app
