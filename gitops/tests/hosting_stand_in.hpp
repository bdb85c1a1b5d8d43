#pragma once
// Test support: the loopback stand-in of the hosting services' listings
// (tests/fixtures/hosting_server.py) as a child process ended by its pid,
// with its control channel: accounts, scripted replies and the request log.

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zq::gitops::testing {

class HostingStandIn {
 public:
  using json = nlohmann::json;

  HostingStandIn() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string script = std::string(ZQ_SOURCE_DIR) + "/tests/fixtures/hosting_server.py";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      const char* argv[] = {"/usr/bin/python3", script.c_str(), nullptr};
      ::execv(argv[0], const_cast<char**>(argv));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    pollfd pfd{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 20'000) > 0) {
      char buffer[64];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (!line.starts_with("PORT ")) {
      stop();
      throw std::runtime_error("the hosting stand-in did not start");
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }
  HostingStandIn(const HostingStandIn&) = delete;
  HostingStandIn& operator=(const HostingStandIn&) = delete;
  ~HostingStandIn() { stop(); }

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void account(const std::string& token, int count, const std::string& owner = "team") {
    control("POST", "/_test/account", json{{"token", token}, {"count", count}, {"owner", owner}}.dump());
  }
  void script(const std::string& path, const json& replies) {
    control("POST", "/_test/script", json{{"path", path}, {"replies", replies}}.dump());
  }
  void reset() { control("POST", "/_test/reset", "{}"); }
  json log() { return json::parse(control("GET", "/_test/log", "")); }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  static size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }

  std::string control(const char* method, const std::string& path, const std::string& body) {
    CURL* easy = curl_easy_init();
    std::string reply;
    const std::string url = origin() + path;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    if (!body.empty()) curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK) throw std::runtime_error("hosting stand-in control failed");
    return reply;
  }

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace zq::gitops::testing
