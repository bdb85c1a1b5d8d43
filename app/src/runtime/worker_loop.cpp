#include <zq/app/worker_loop.hpp>

#include <pthread.h>

namespace zq::app {

namespace {
constexpr auto kNoDeadline = std::chrono::hours(24 * 365 * 100);
}  // namespace

WorkerLoop::WorkerLoop(std::string name, Wait period, std::optional<Wait> first_wait)
    : name_(std::move(name)), period_(period), first_wait_(first_wait) {}

WorkerLoop::~WorkerLoop() { stop(); }

void WorkerLoop::start(std::function<void()> pass) {
  pass_ = std::move(pass);
  thread_ = std::thread([this] { run(); });
  // Named from here rather than from the thread, so the name is set before
  // start() returns; a name Linux refuses only costs the label.
  (void)pthread_setname_np(thread_.native_handle(), name_.c_str());
}

void WorkerLoop::poke() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    ++pokes_;
  }
  cv_.notify_one();
}

void WorkerLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pokes_ = 0;  // no pass will take them
  }
  cv_.notify_all();
  // join() on a joined thread throws; the flag above already holds the loop.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void WorkerLoop::set_period(Wait period) {
  std::lock_guard lock(mutex_);
  period_ = period;
}

std::uint64_t WorkerLoop::queued_pokes() const {
  std::lock_guard lock(mutex_);
  return pokes_;
}

bool WorkerLoop::wait(Wait wait) {
  std::unique_lock lock(mutex_);
  auto woken = [this] { return stopped_ || pokes_ > 0; };
  // wait_for adds the wait to the clock in nanoseconds: Wait::max() (or any
  // wait of centuries) would overflow, so such waits have no deadline.
  if (wait >= kNoDeadline)
    cv_.wait(lock, woken);
  else
    cv_.wait_for(lock, wait, woken);
  if (stopped_) return false;
  // Every poke queued so far leads to this one pass; pokes from here on
  // find the counter above zero and end the next wait at once.
  pokes_ = 0;
  return true;
}

void WorkerLoop::run() {
  Wait next;
  {
    std::lock_guard lock(mutex_);
    next = first_wait_.value_or(period_);
  }
  while (wait(next)) {
    pass_();
    passes_.fetch_add(1);
    std::lock_guard lock(mutex_);
    next = period_;
  }
}

}  // namespace zq::app
