// The screen-lock watch of the headless driver: the watcher needs a GLib
// main loop to deliver its signals, and the driver has none, so it gets a
// context and a thread of its own. The watcher is made and destroyed on that
// thread, as it requires.

#include <future>
#include <thread>

#include <glib.h>

#include <zq/app/auto_lock.hpp>
#include <zq/native/screenlock.hpp>
#include <zq/app/start.hpp>
#include <zq/test/platform.hpp>

namespace zq::test {

namespace {

class LoopWatch {
 public:
  explicit LoopWatch(std::function<void(app::LockReason)> on_lock) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    auto made = ready.get_future();
    thread_ = std::thread([this, on_lock = std::move(on_lock), &ready]() mutable {
      g_main_context_push_thread_default(context_);
      screenlock::Options options;
      options.context = context_;
      watcher_ = std::make_unique<screenlock::Watcher>(
          [on_lock = std::move(on_lock)](screenlock::Reason why) {
            on_lock(why == screenlock::Reason::Sleep ? app::LockReason::Sleep : app::LockReason::ScreenLock);
          },
          options);
      ready.set_value();
      g_main_loop_run(loop_);
      watcher_.reset();
      g_main_context_pop_thread_default(context_);
    });
    made.wait();
  }
  ~LoopWatch() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  LoopWatch(const LoopWatch&) = delete;
  LoopWatch& operator=(const LoopWatch&) = delete;

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::unique_ptr<screenlock::Watcher> watcher_;
  std::thread thread_;
};

}  // namespace

app::ScreenLockWatch screen_lock_on_own_thread() {
  return [](std::function<void(app::LockReason)> on_lock) -> std::shared_ptr<void> {
    return std::make_shared<LoopWatch>(std::move(on_lock));
  };
}

}  // namespace zq::test
