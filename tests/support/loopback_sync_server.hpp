#pragma once
// The loopback sync server (tests/fixtures/sync_server.py) as a test
// fixture: started on 127.0.0.1 with a port the OS picks, steered through
// its /_test/ control paths, stopped by its pid.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "stand_in_control.hpp"

namespace zq::sync::testing {

using nlohmann::json;

// Debian's interpreter, which has python3-aiohttp (a python3 earlier on
// PATH may be another installation without it).
inline constexpr const char* kPython = "/usr/bin/python3";

class LoopbackServer {
 public:
  // `args` go to the server (--cert/--key for TLS). `scheme` is that of url().
  explicit LoopbackServer(std::vector<std::string> args = {}, std::string scheme = "http")
      : scheme_(std::move(scheme)) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const std::string script = std::string(ZQ_SOURCE_DIR) + "/tests/fixtures/sync_server.py";
    std::vector<std::string> argv_text{kPython, script, "--parent", std::to_string(getpid())};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    pid_ = zq::test::spawn_tied(argv_text, [&] {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
    });
    close(out[1]);
    if (pid_ < 0) {
      close(out[0]);
      throw std::runtime_error("cannot start the loopback sync server");
    }
    // First line: "port <n>". Generous wait: a loaded CI machine starts
    // Python slowly, and nothing here depends on the time it takes.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 60'000) > 0) {
      char buf[64];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (!line.starts_with("port ")) {
      stop();
      throw std::runtime_error("the loopback sync server did not start: " + line);
    }
    port_ = std::stoi(line.substr(5));
  }

  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int port() const { return port_; }
  std::string url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

  // A control request; the reply's JSON (null for an empty body).
  json control(const std::string& method, const std::string& path, const json& body = nullptr) const {
    const std::string reply = zq::test::control_request(url() + path, method, body.is_null() ? "" : body.dump());
    return reply.empty() ? json(nullptr) : json::parse(reply);
  }

  void reset() const { control("POST", "/_test/reset"); }
  void script(const json& reply) const { control("POST", "/_test/script", reply); }
  json log() const { return control("GET", "/_test/log"); }
  void clear_log() const { control("DELETE", "/_test/log"); }

  // The logged requests with this method and path (query apart).
  std::vector<json> requests(const std::string& method, const std::string& path) const {
    std::vector<json> out;
    for (const auto& entry : log()) {
      if (entry["method"] == method && entry["path"] == path) out.push_back(entry);
    }
    return out;
  }

 private:
  std::string scheme_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zq::sync::testing
