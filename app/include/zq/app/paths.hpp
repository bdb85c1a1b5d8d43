#pragma once
// Per-user folders of the application (XDG base directories on Linux) and
// the built-in default address of the sync server.

#include <expected>
#include <filesystem>
#include <string>

namespace zq::app {

// Reverse-domain identifier naming the application's folders.
inline constexpr const char* kAppIdentifier = "dev.torvanel.torvanel";

struct AppDirs {
  std::filesystem::path data;    // $XDG_DATA_HOME/<id>: vault.db, blobs/
  std::filesystem::path config;  // $XDG_CONFIG_HOME/<id>: settings.json
  std::filesystem::path logs;    // $XDG_STATE_HOME/<id>/logs
};

// Resolves the folders from the environment (XDG_*_HOME when set to an
// absolute path, else the defaults under $HOME). Creates nothing. Fails when
// neither the variable nor HOME gives an absolute path.
std::expected<AppDirs, std::string> resolve_app_dirs();

// The default sync-server address, fixed at build time. ZQ_SERVER_URL is
// read on first use and deliberately has no effect.
std::string server_url();
// Replaces this process's default address (the headless driver's --server;
// the desktop application keeps the built-in one).
void set_server_url(std::string url);

}  // namespace zq::app
