#pragma once
// Test support: the loopback stand-in of the providers' usage endpoints
// (tests/fixtures/quota_server.py) run as a child process, and a temporary
// HOME holding the coding tools' login files.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "stand_in_control.hpp"

namespace zq::quota::testing {

using nlohmann::json;

class StandIn {
 public:
  // Starts the stand-in; with `cert` and `key` it speaks TLS.
  explicit StandIn(std::optional<std::filesystem::path> cert = {}, std::optional<std::filesystem::path> key = {})
      : child_(arguments(cert, key)), scheme_(cert ? "https" : "http") {}
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int port() const { return child_.port(); }
  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port()); }

  // Queues the next replies of `path`.
  void script(const std::string& path, const json& replies) {
    control("POST", "/_test/script", json{{"path", path}, {"replies", replies}}.dump());
  }
  json log() { return json::parse(control("GET", "/_test/log", "")); }
  // The requests that reached `path`.
  std::vector<json> requests(const std::string& path) {
    std::vector<json> out;
    for (auto& entry : log()) {
      if (entry["path"] == path) out.push_back(entry);
    }
    return out;
  }

 private:
  static std::vector<std::string> arguments(const std::optional<std::filesystem::path>& cert,
                                            const std::optional<std::filesystem::path>& key) {
    std::vector<std::string> args{"/usr/bin/python3", ZQ_QUOTA_SERVER};
    if (cert) args.insert(args.end(), {"--cert", cert->string(), "--key", key->string()});
    return args;
  }

  std::string control(const char* method, const std::string& path, const std::string& body) {
    return zq::test::control_request(origin() + path, method, body);
  }

  zq::test::PortChild child_;
  std::string scheme_;
};

// A temporary HOME with none of the coding tools' variables set; restores the
// environment when it ends. Tests never see the real user's home.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/zq-quota-home-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    for (const char* name : kVariables) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
    setenv("HOME", dir_.c_str(), 1);
    setenv("PATH", (dir_ / "no-bin").c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    for (const char* name : kVariables) {
      if (auto it = saved_.find(name); it != saved_.end()) {
        setenv(name, it->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path& path() const { return dir_; }

  // Writes `content` to `relative` under HOME (folders made as needed).
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& content) const {
    const auto file = dir_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file;
  }

 private:
  static constexpr const char* kVariables[] = {"HOME", "PATH", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "KIMI_CODE_HOME",
                                               "KIMI_CODE_BASE_URL"};
  std::filesystem::path dir_;
  std::map<std::string, std::string> saved_;
};

inline std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zq::quota::testing
