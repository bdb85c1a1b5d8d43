#pragma once
// Talks to the headless command driver `torvanel-cmd` in integration tests:
// starts it over a data folder (and optionally a configuration folder),
// sends one request at a time and collects every line up to its answer.
//
//   CmdDriver d(ZQ_TORVANEL_CMD, dir);
//   auto r = d.call("update_settings_cmd", {{"patch", {{"auto_lock_minutes", 0}}}});
//   ASSERT_TRUE(r.ok()); EXPECT_EQ(r.value["auto_lock_minutes"], 1);
//   r.events       // {"event": ..., "payload": ...} lines seen before the answer
//   r.clipboard    // texts the clipboard stand-in received
//   d.wait_for([](const Json& l) { return l.value("event", "") == "sync-status"; }, 5s)
//                  // a line written between answers (by a worker), or none
//
// The driver starts every worker the application starts, the SSH agent
// among them, which in mode `agent` writes ~/.ssh/config. So unless the test
// has set HOME (or XDG_RUNTIME_DIR) itself, the driver gets a private HOME of
// its own (home(); removed with the CmdDriver) and no XDG_RUNTIME_DIR (its
// agent socket goes beside vault.db): parallel drivers never share either.
//
// Header-only, POSIX; the driver is stopped (stdin closed, child reaped) when
// the CmdDriver is destroyed.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"

namespace zq::test {

namespace cmd_driver_detail {

inline std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// The values this test process was started with: a test that changed one
// meant the driver to see its own.
inline const std::optional<std::string> kLaunchHome = env("HOME");
inline const std::optional<std::string> kLaunchRuntimeDir = env("XDG_RUNTIME_DIR");

}  // namespace cmd_driver_detail

class CmdDriver {
 public:
  using Json = nlohmann::ordered_json;

  struct Reply {
    std::optional<Json> value;  // the answer of {"ok": …}
    std::optional<Json> error;  // the failure of {"err": …}
    std::optional<std::string> bytes_base64;  // {"ok_bytes": …}
    std::vector<Json> events;                 // {"event": …, "payload": …}
    std::vector<std::string> clipboard;       // {"clipboard": …}
    std::vector<Json> opened;                 // {"opened": …}
    std::vector<Json> lines;                  // every line, in order
    bool ok() const { return value.has_value() || bytes_base64.has_value(); }
    // The events without the state the background workers announce on their
    // own whenever it moves (sync status, agent, file transfers):
    // what a test that counts a command's events compares.
    std::vector<Json> own_events() const { return without_background(events); }
    // Every line in order, without those background announcements.
    std::vector<Json> own_lines() const { return without_background(lines); }

    static bool is_background(const Json& line) {
      if (!line.contains("event")) return false;
      const auto name = line.value("event", std::string());
      return name == "sync-status" || name == "agent-changed" || name == "files-transfer";
    }
    static std::vector<Json> without_background(const std::vector<Json>& in) {
      std::vector<Json> out;
      for (const auto& l : in)
        if (!is_background(l)) out.push_back(l);
      return out;
    }
  };

  // `extra` holds further driver options, e.g. {"--cheap-kdf"}.
  CmdDriver(const std::filesystem::path& exe, const std::filesystem::path& data,
            const std::optional<std::filesystem::path>& config = std::nullopt,
            const std::vector<std::string>& extra = {}) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {exe.string(), "--data", data.string()};
    if (config) {
      args.push_back("--config");
      args.push_back(config->string());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> env_text = child_environment();
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = spawn_tied(
        args,
        [&] {
          ::dup2(in[0], 0);
          ::dup2(out[1], 1);
          ::close(in[1]);
          ::close(out[0]);
        },
        envp.data());
    ::close(in[0]);
    ::close(out[1]);
    if (pid_ < 0) {
      ::close(in[1]);
      ::close(out[0]);
      throw std::runtime_error("cannot start " + exe.string());
    }
    to_ = ::fdopen(in[1], "w");
    from_ = out[0];
  }

  ~CmdDriver() {
    finish();
    if (!private_home_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(private_home_, ec);
    }
  }
  pid_t pid() const { return pid_; }
  // The driver's HOME: its private one, or the test's own.
  std::filesystem::path home() const {
    if (!private_home_.empty()) return private_home_;
    return cmd_driver_detail::env("HOME").value_or("");
  }
  CmdDriver(const CmdDriver&) = delete;
  CmdDriver& operator=(const CmdDriver&) = delete;

  // Closes standard input and waits for the driver; its exit status.
  int finish() {
    if (to_ != nullptr) {
      std::fclose(to_);
      to_ = nullptr;
    }
    if (from_ >= 0) {
      while (read_line()) {
      }
      ::close(from_);
      from_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
  }

  // Sends one line that has no answer (e.g. {"dialog_answer": ...}).
  void post_line(const std::string& line) {
    std::fputs(line.c_str(), to_);
    std::fputc('\n', to_);
    std::fflush(to_);
  }

  // Sends one raw line and reads until its answer.
  Reply send_line(const std::string& line) {
    std::fputs(line.c_str(), to_);
    std::fputc('\n', to_);
    std::fflush(to_);
    Reply r;
    while (auto l = read_line()) {
      Json j = Json::parse(*l);
      r.lines.push_back(j);
      if (j.contains("event")) {
        r.events.push_back(j);
      } else if (j.contains("clipboard")) {
        r.clipboard.push_back(j["clipboard"].get<std::string>());
      } else if (j.contains("opened")) {
        r.opened.push_back(j["opened"]);
      } else if (j.contains("ok")) {
        r.value = j["ok"];
        return r;
      } else if (j.contains("ok_bytes")) {
        r.bytes_base64 = j["ok_bytes"].get<std::string>();
        return r;
      } else if (j.contains("err")) {
        r.error = j["err"];
        return r;
      } else if (j.contains("driver_error")) {
        r.error = j;
        return r;
      }
    }
    throw std::runtime_error("torvanel-cmd ended before answering");
  }

  // Queues an answer for the next picker or message box; the driver answers
  // nothing for it, so nothing is read. Queue before the request that asks.
  void queue_dialog_answer(const Json& answer) {
    std::fputs(Json::object({{"dialog_answer", answer}}).dump().c_str(), to_);
    std::fputc('\n', to_);
    std::fflush(to_);
  }
  // Reads lines until `match` accepts one (returned) or `timeout` passes
  // (none). Every line read on the way is kept in seen(). An event that came
  // before a call's answer is in that Reply's `events`, not read again here:
  // a test waiting for what a call sets off looks there first.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match,
                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) return std::nullopt;
      auto l = read_line(static_cast<int>(left.count()));
      if (!l) return std::nullopt;
      Json j = Json::parse(*l);
      seen_.push_back(j);
      if (match(j)) return j;
    }
  }
  const std::vector<Json>& seen() const { return seen_; }

  // Calls `cmd` until `done` accepts its answer (returned) or `timeout`
  // passes (none): how a test sees a background worker's pass.
  std::optional<Json> poll(const std::string& cmd, const std::function<bool(const Json&)>& done,
                           std::chrono::milliseconds timeout, const Json& args = Json::object()) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto r = call(cmd, args);
      if (r.ok() && done(*r.value)) return r.value;
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  Reply call(const std::string& cmd, const Json& args = Json::object()) {
    Json req = Json::object();
    req["cmd"] = cmd;
    req["args"] = args;
    return send_line(req.dump());
  }

 private:
  // This process's environment, with the private HOME and without the
  // shared runtime folder unless the test chose its own.
  std::vector<std::string> child_environment() {
    namespace d = cmd_driver_detail;
    const bool own_home = d::env("HOME") != d::kLaunchHome;
    const bool own_runtime = d::env("XDG_RUNTIME_DIR") != d::kLaunchRuntimeDir;
    if (!own_home) {
      std::string templ = (std::filesystem::temp_directory_path() / "zq-cmd-home-XXXXXX").string();
      if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      private_home_ = templ;
    }
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!own_home && entry.starts_with("HOME=")) continue;
      if (!own_runtime && entry.starts_with("XDG_RUNTIME_DIR=")) continue;
      out.emplace_back(entry);
    }
    if (!own_home) out.push_back("HOME=" + private_home_.string());
    return out;
  }

  // One line; none at the end of output or when `timeout_ms` (-1: no
  // limit) passes first.
  std::optional<std::string> read_line(int timeout_ms = -1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      int wait = -1;
      if (timeout_ms >= 0) {
        wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
        if (wait < 0) return std::nullopt;
      }
      pollfd p{from_, POLLIN, 0};
      const int ready = ::poll(&p, 1, wait);
      if (ready == 0) return std::nullopt;
      if (ready < 0) continue;  // interrupted
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) {
        if (buffer_.empty()) return std::nullopt;
        std::string rest;
        rest.swap(buffer_);
        return rest;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::filesystem::path private_home_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::FILE* to_ = nullptr;
  int from_ = -1;
  std::string buffer_;
  std::vector<Json> seen_;
};

// The agent's confirmation requests among driver output lines (the window
// stand-in writes each as {"confirm_request": …}).
inline std::vector<CmdDriver::Json> confirm_requests(const std::vector<CmdDriver::Json>& lines) {
  std::vector<CmdDriver::Json> out;
  for (const auto& l : lines)
    if (l.contains("confirm_request")) out.push_back(l["confirm_request"]);
  return out;
}

}  // namespace zq::test
