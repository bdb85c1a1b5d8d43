#pragma once
// Test support: the loopback stand-in of the hosting services' listings
// (tests/fixtures/hosting_server.py) as a child process ended by its pid,
// with its control channel: accounts, scripted replies and the request log.

#include <curl/curl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"

namespace zq::gitops::testing {

class HostingStandIn {
 public:
  using json = nlohmann::json;

  HostingStandIn() : child_({"/usr/bin/python3", std::string(ZQ_SOURCE_DIR) + "/tests/fixtures/hosting_server.py"}) {}
  HostingStandIn(const HostingStandIn&) = delete;
  HostingStandIn& operator=(const HostingStandIn&) = delete;

  std::uint16_t port() const { return static_cast<std::uint16_t>(child_.port()); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

  void account(const std::string& token, int count, const std::string& owner = "team") {
    control("POST", "/_test/account", json{{"token", token}, {"count", count}, {"owner", owner}}.dump());
  }
  void script(const std::string& path, const json& replies) {
    control("POST", "/_test/script", json{{"path", path}, {"replies", replies}}.dump());
  }
  void reset() { control("POST", "/_test/reset", "{}"); }
  json log() { return json::parse(control("GET", "/_test/log", "")); }

 private:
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

  zq::test::PortChild child_;
};

}  // namespace zq::gitops::testing
