#pragma once
// Test support: the loopback stand-in of the hosting services' listings
// (tests/fixtures/hosting_server.py) as a child process ended by its pid,
// with its control channel: accounts, scripted replies and the request log.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "stand_in_control.hpp"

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
  std::string control(const char* method, const std::string& path, const std::string& body) {
    return zq::test::control_request(origin() + path, method, body);
  }

  zq::test::PortChild child_;
};

}  // namespace zq::gitops::testing
