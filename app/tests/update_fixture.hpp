#pragma once
// Test support for the updater: a minisign key pair made for this run, and
// the loopback download site (tests/fixtures/update_server.py) whose routes
// the test rewrites between steps.


#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "child_process.hpp"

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

using zq::test::run_quiet;

// A minisign key pair without a password, made in a temporary folder.
class Signer {
 public:
  Signer() {
    if (run_quiet({"minisign", "-G", "-W", "-p", pub().string(), "-s", sec().string()}) != 0)
      throw std::runtime_error("minisign -G failed");
  }
  // The public-key file, base64: what the application is built with.
  std::string pubkey() const { return base64(slurp(pub())); }
  // The signature file of `file`, base64, with the trusted comment `comment`.
  std::string sign(const std::filesystem::path& file, const std::string& comment) const {
    const auto sig = dir_.path() / "out.minisig";
    if (run_quiet({"minisign", "-S", "-s", sec().string(), "-m", file.string(), "-t", comment, "-x", sig.string()}) != 0)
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
    child_.emplace(std::vector<std::string>{"/usr/bin/python3", ZQ_UPDATE_SERVER, "--routes", routes_path().string()});
  }
  UpdateSite(const UpdateSite&) = delete;
  UpdateSite& operator=(const UpdateSite&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(child_->port()); }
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
  TempDir dir_;
  std::optional<zq::test::PortChild> child_;
};

}  // namespace zq::app::test
