#pragma once
// State shared by the "sync" thread, the "sync-events" threads and the
// handle. Internal to the sync worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <zq/app/app.hpp>
#include <zq/app/sync.hpp>

namespace zq::app::detail {

enum class Trigger : std::uint8_t { Now, Changed, Reconfigure };

struct SyncShared {
  SyncShared(App& a, SyncOptions o) : app(a), options(std::move(o)) {}

  App& app;
  const SyncOptions options;

  mutable std::mutex status_mutex;
  SyncStatus status;

  // The trigger queue: unbounded, many senders, one receiver.
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<Trigger> queue;

  // Channel generations; only the sync thread increments.
  std::atomic<std::uint64_t> generation{0};

  // Teardown: set once; every wait of every thread watches it.
  std::atomic<bool> stopping{false};
  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  // Closers of open channel connections (each posts a socket close into its
  // connection's own loop), so teardown need not wait for a read time-out.
  std::list<std::function<void()>> closers;

  // Every thread the worker started; teardown joins them. A thread sets its
  // flag as it ends, so start_ws can join the ended ones as it goes.
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex threads_mutex;
  std::vector<Thread> threads;

  // Starts `body` on a new thread (threads_mutex held by the caller);
  // std::system_error when the system refuses.
  template <class Body>
  void launch(Body body) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread t([body = std::move(body), ended]() mutable {
      body();
      ended->store(true);
    });
    threads.push_back(Thread{std::move(t), std::move(ended)});
  }

  void send(Trigger t) {
    {
      std::lock_guard lock(queue_mutex);
      queue.push_back(t);
    }
    queue_cv.notify_one();
  }

  // Sleeps for `d` unless teardown starts; false when it did.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(stop_mutex);
    return !stop_cv.wait_for(lock, d, [this] { return stopping.load(); });
  }
};

// The one way the status changes: `change` runs under the status mutex and
// answers whether it applied; when it did, the copy is emitted as
// "sync-status" and the menu-bar icon refreshed.
void set_status(SyncShared& s, const std::function<bool(SyncStatus&)>& change);

// Starts a "sync-events" thread for a new generation (sync thread only).
void start_ws(const std::shared_ptr<SyncShared>& s);

// Names the calling thread (at most 15 bytes on Linux).
void name_thread(const char* name);

}  // namespace zq::app::detail
