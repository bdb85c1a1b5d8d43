#pragma once
// Test support for the updater: a minisign key pair made for this run, and
// the loopback download site (tests/fixtures/update_server.py) whose routes
// the test rewrites between steps.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs a program with arguments, output discarded; its exit status.
inline int run(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minisign key pair without a password, made in a temporary folder.
class Signer {
 public:
  Signer() {
    if (run({"minisign", "-G", "-W", "-p", pub().string(), "-s", sec().string()}) != 0)
      throw std::runtime_error("minisign -G failed");
  }
  // The public-key file, base64: what the application is built with.
  std::string pubkey() const { return base64(slurp(pub())); }
  // The signature file of `file`, base64, with the trusted comment `comment`.
  std::string sign(const std::filesystem::path& file, const std::string& comment) const {
    const auto sig = dir_.path() / "out.minisig";
    if (run({"minisign", "-S", "-s", sec().string(), "-m", file.string(), "-t", comment, "-x", sig.string()}) != 0)
      throw std::runtime_error("minisign -S failed");
    return base64(slurp(sig));
  }
  std::filesystem::path pub() const { return dir_.path() / "key.pub"; }
  std::filesystem::path sec() const { return dir_.path() / "key.sec"; }

 private:
  TempDir dir_;
};

// The download site: every GET answers from the routes file.
class UpdateSite {
 public:
  UpdateSite() {
    routes({});
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args{"/usr/bin/python3", ZQ_UPDATE_SERVER, "--routes", routes_path().string()};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd pfd{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&pfd, 1, 20'000) > 0) {
      char buffer[64];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (!line.starts_with("PORT ")) {
      stop();
      throw std::runtime_error("the update site did not start");
    }
    port_ = std::stoi(line.substr(5));
  }
  UpdateSite(const UpdateSite&) = delete;
  UpdateSite& operator=(const UpdateSite&) = delete;
  ~UpdateSite() { stop(); }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string manifest_url() const { return origin() + "/downloads/update.json"; }
  // Replaces every route at once (atomically: the server may read meanwhile).
  void routes(const nlohmann::json& table) const {
    const auto tmp = dir_.path() / "routes.json.tmp";
    spit(tmp, table.dump());
    std::filesystem::rename(tmp, routes_path());
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  std::filesystem::path routes_path() const { return dir_.path() / "routes.json"; }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zq::app::test
