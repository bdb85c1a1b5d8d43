#pragma once
// The menu-bar icon, the global shortcuts and launch at login on the test's
// desktop (X display, session bus), without any web view: an App with its
// AppState in a temporary folder, the main loop pumped by the test itself,
// and stand-ins that record what reaches the windows and the pages.
//
// Every wait has a bound. A display or bus that goes away ends the process
// (GTK) or fails the helper programs, never a stall.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <zq/app/app.hpp>
#include <zq/test/platform.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/vault.hpp>
#include <zq/shell/main_loop.hpp>

#include "child_process.hpp"

namespace zq::shell::test {

// Pumps the main loop until `done` or the limit; answers done().
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, d + std::chrono::seconds(1));
}

struct CommandResult {
  int status = -1;
  std::string out;
};

// Runs a command line (bounded by `timeout`) while the main loop keeps
// turning, so that a command talking to this process gets its answers.
inline CommandResult run_pumping(const std::string& cmd, int seconds = 15) {
  auto job = std::async(std::launch::async, [cmd, seconds] {
    CommandResult r;
    const std::string line = "timeout " + std::to_string(seconds) + " " + cmd + " 2>&1";
    if (FILE* p = ::popen(line.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
      const int st = ::pclose(p);
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return r;
  });
  pump_until([&] { return job.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
             std::chrono::seconds(seconds + 5));
  return job.get();
}

// A helper process started with its standard output on a pipe; ended by its
// pid when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = zq::test::spawn_tied(argv, [&] {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
    });
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads output until a line equal to `line` arrives or the limit passes.
  bool wait_line(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string got;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) != 1) return false;  // the helper ended
      if (c != '\n') {
        got += c;
      } else if (got == line) {
        return true;
      } else {
        got.clear();
      }
    }
    return false;
  }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// What reaches the windows and the pages, as "show_main"-style window
// operations and "window:event:payload" lines, through the test platform's
// recording window host and event sink.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::shared_ptr<zq::test::RecordingWindows> windows;
  std::shared_ptr<zq::test::LineEvents> events;

  Recorder() {
    auto write = [this](const app::Json& line) {
      if (line.contains("window") && line["window"].is_object()) {
        note(line["window"]["op"].get<std::string>());
      } else {
        note(line.value("window", std::string("*")) + ":" + line["event"].get<std::string>() + ":" +
             line["payload"].dump());
      }
    };
    windows = std::make_shared<zq::test::RecordingWindows>(write, std::nullopt, zq::test::RecordingWindows::Call{});
    events = std::make_shared<zq::test::LineEvents>(write);
  }
  void note(std::string s) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(s));
  }
  bool seen(const std::string& s) {
    std::lock_guard lock(mutex);
    return std::find(calls.begin(), calls.end(), s) != calls.end();
  }
  std::size_t count(const std::string& s) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), s));
  }
};

class PresenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init_check(nullptr, nullptr); }

  void SetUp() override {
    if (gdk_display_get_default() == nullptr) GTEST_SKIP() << "no X display";
    set_main_loop_closing(false);
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("zq-presence-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    app_ = std::make_unique<app::App>();
    app_->registry().put(std::make_shared<app::AppState>(dir_ / "vault.db", dir_, app::Settings{}));
    app_->registry().put(std::make_shared<app::TrayAnchor>());
    app_->registry().put(std::make_shared<app::PanelShortcut>());
    recorder_ = std::make_shared<Recorder>();
    app_->registry().put<app::WindowHost>(recorder_->windows);
    app_->set_event_sink(recorder_->events);
  }

  void TearDown() override {
    if (!app_) return;
    app_->set_event_sink(nullptr);
    // Work still queued for the main loop runs before the state goes.
    pump_for(std::chrono::milliseconds(50));
    // The loop is not turned again: what reaches for it gives up at once.
    set_main_loop_closing(true);
    app_->shutdown();
    app_.reset();
    pump_for(std::chrono::milliseconds(20));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // An unlocked vault in the state (the cheapest key derivation).
  void make_vault() {
    crypto::KdfParams cheap;
    cheap.m_kib = 65536;
    cheap.t = 1;
    cheap.p = 1;
    auto created = vault::Vault::create(dir_ / "vault.db", "pw", std::nullopt, cheap, false);
    ASSERT_TRUE(created.has_value());
    app::AppState& s = app_->state();
    std::lock_guard lock(s.vault_mutex);
    s.vault = std::make_unique<vault::Vault>(std::move(created->vault));
  }

  bool unlocked() {
    app::AppState& s = app_->state();
    std::lock_guard lock(s.vault_mutex);
    return s.vault && s.vault->is_unlocked();
  }

  std::filesystem::path dir_;
  std::unique_ptr<app::App> app_;
  std::shared_ptr<Recorder> recorder_;
};

}  // namespace zq::shell::test
