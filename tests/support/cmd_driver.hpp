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
//
// Header-only, POSIX; the driver is stopped (stdin closed, child reaped) when
// the CmdDriver is destroyed.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace zq::test {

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
  };

  // `extra` holds further driver options, e.g. {"--cheap-kdf"}.
  CmdDriver(const std::filesystem::path& exe, const std::filesystem::path& data,
            const std::optional<std::filesystem::path>& config = std::nullopt,
            const std::vector<std::string>& extra = {}) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args = {exe.string(), "--data", data.string()};
    if (config) {
      args.push_back("--config");
      args.push_back(config->string());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      throw std::runtime_error("cannot start " + exe.string());
    }
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }

  ~CmdDriver() { finish(); }
  pid_t pid() const { return pid_; }
  CmdDriver(const CmdDriver&) = delete;
  CmdDriver& operator=(const CmdDriver&) = delete;

  // Closes standard input and waits for the driver; its exit status.
  int finish() {
    if (to_ != nullptr) {
      std::fclose(to_);
      to_ = nullptr;
    }
    if (from_ != nullptr) {
      while (read_line()) {
      }
      std::fclose(from_);
      from_ = nullptr;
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

  Reply call(const std::string& cmd, const Json& args = Json::object()) {
    Json req = Json::object();
    req["cmd"] = cmd;
    req["args"] = args;
    return send_line(req.dump());
  }

 private:
  std::optional<std::string> read_line() {
    std::string s;
    int c;
    while ((c = std::fgetc(from_)) != EOF) {
      if (c == '\n') return s;
      s.push_back(static_cast<char>(c));
    }
    if (!s.empty()) return s;
    return std::nullopt;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

}  // namespace zq::test
