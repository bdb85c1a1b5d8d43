#pragma once
// Runs a blocking job on a thread of its own and waits for it at most a given
// time. When the time runs out the job is asked to stop (`cancel`) and the
// caller goes on without it; the job finishes on its own thread and its result
// is dropped. Used for Secret Service calls, which can wait on a prompt or on
// a hung daemon.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace zq::keystore::detail {

enum class BoundedFailure { TimedOut, NoThread };

template <class R>
std::expected<R, BoundedFailure> run_bounded(std::function<R()> job, const std::function<void()>& cancel,
                                             std::chrono::milliseconds limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<R> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, job = std::move(job)]() mutable {
      R result = job();
      std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(result));
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(BoundedFailure::NoThread);
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
    lock.unlock();
    if (cancel) cancel();
    return std::unexpected(BoundedFailure::TimedOut);
  }
  return std::move(*shared->result);
}

}  // namespace zq::keystore::detail
