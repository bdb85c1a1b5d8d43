#pragma once
// The generated application configuration: the fixed record the window
// layer is started with — identity and version, the pages' content security
// policy, the updater's settings, what the framework lets each window's
// pages call, the default window icon — plus the embedded asset table.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/shell/assets.hpp>

namespace zq::shell {

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
};

// The pages' content security policy, sent with every HTML answer.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src 'self' data: blob:; "
    "style-src 'self' 'unsafe-inline'; worker-src 'self'; connect-src 'self' ipc:";

// The origin of the pages and the scheme of the command bridge.
inline constexpr const char* kPageScheme = "torvanel";
inline constexpr const char* kPageOrigin = "torvanel://localhost";
inline constexpr const char* kIpcScheme = "ipc";

struct AppConfig {
  std::string product_name;
  Version version;
  std::string identifier;  // reverse-domain, also names the per-user folders
  std::string package_name;
  std::string package_authors;
  std::string package_description;
  std::string package_name_lower;

  // Development only: a debug build may load its pages from here instead.
  std::string dev_url;
  std::string frontend_dist;

  std::string csp;
  nlohmann::ordered_json updater;  // {endpoints, pubkey, requireSignedVersion, windows}

  // The framework calls a window's pages may make, by window label. The
  // pages use only event listen and unlisten; the application's own commands
  // are not gated by this.
  std::map<std::string, std::set<std::string>> window_permissions;

  // 32 × 32 RGBA, rows from the top.
  std::vector<std::uint8_t> icon_rgba;

  std::span<const AssetEntry> assets;

  bool permits(const std::string& label, const std::string& call) const;
};

// Builds the record. Throws std::runtime_error when a built-in value is
// malformed (the version text or the development address): a build fault.
AppConfig build_app_config();

// Parses "major.minor.patch"; throws std::runtime_error otherwise.
Version parse_version(const std::string& text);

// Runs `build` on a thread of its own with an 8 MiB stack and returns its
// result. When the thread cannot start, the process ends with "unable to
// create thread with 8MiB stack"; when the build throws, a fixed line goes
// to standard error and the process exits with status 101.
AppConfig build_on_config_thread(AppConfig (*build)());

}  // namespace zq::shell
