#pragma once
// The background loop every hub runs on: a named thread that runs a pass,
// then sleeps until it is poked, its wait runs out or it is stopped.
//
//   WorkerLoop loop("files", std::chrono::minutes(1));
//   loop.start([&] { run_once(); });
//   loop.poke();  // one more pass soon
//   loop.stop();  // joins; also done by the destructor
//
// Pokes coalesce: a pass takes every poke queued before it began, so any
// number of pokes while a pass runs leads to exactly one more pass. A poke
// that arrives between the end of a pass and the next wait is never lost.
// Passes are never run concurrently, and never after stop() has returned.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zq::app {

class WorkerLoop {
 public:
  using Wait = std::chrono::milliseconds;
  // A wait that only a poke or stop() ends.
  static constexpr Wait kForever = Wait::max();

  // `name` is the thread's name (at most 15 bytes, as Linux keeps it).
  // `period` is the wait before every pass that no poke brings forward;
  // `first_wait`, when given, replaces it before the first pass only.
  explicit WorkerLoop(std::string name, Wait period = kForever, std::optional<Wait> first_wait = std::nullopt);
  ~WorkerLoop();  // stop()
  WorkerLoop(const WorkerLoop&) = delete;
  WorkerLoop& operator=(const WorkerLoop&) = delete;

  // Starts the thread, which waits first and then runs `pass`. Pokes made
  // before start() are kept and bring the first pass forward. Throws
  // std::system_error when the thread cannot start (hubs treat that as
  // fatal). Once only, and never after stop().
  void start(std::function<void()> pass);

  // Asks for a pass soon; a pass already running is followed by one more.
  // Does nothing once stopped.
  void poke();

  // Ends the loop: a running pass finishes, no further pass starts (queued
  // pokes are dropped), and the thread is joined. Idempotent and safe from any thread but the loop's
  // own (a pass must not stop its own loop).
  void stop();

  // Changes the wait between passes, from the next wait on. A pass may call
  // it to choose how long the loop sleeps after it.
  void set_period(Wait period);

  // Pokes not yet taken by a pass, and passes finished so far (tests and
  // diagnostics read them).
  std::uint64_t queued_pokes() const;
  std::uint64_t passes() const noexcept { return passes_.load(); }

 private:
  void run();
  // Waits for a poke, stop() or the wait's end; false when stopped.
  bool wait(Wait wait);

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Wait period_;
  std::optional<Wait> first_wait_;
  std::uint64_t pokes_ = 0;
  std::atomic<std::uint64_t> passes_{0};
  bool stopped_ = false;
  std::function<void()> pass_;
  std::thread thread_;
};

}  // namespace zq::app
