/*
 * Works out the per-user data, config and log directories from the environment, and holds the
 * process-wide server address. The directories are computed afresh on each call and are not
 * created here. The address lives in one static string that is read and replaced under a mutex.
 */
#include <zq/app/paths.hpp>

#include <cstdlib>
#include <mutex>

namespace zq::app {

namespace {

std::expected<std::filesystem::path, std::string> base(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // An empty or relative value counts as unset: XDG_DATA_HOME=data with HOME=/home/u gives
  // /home/u/.local/share.
  if (v != nullptr && *v != '\0' && std::filesystem::path(v).is_absolute()) return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !std::filesystem::path(home).is_absolute())
    return std::unexpected(std::string("无法确定用户目录：") + var + " 与 HOME 均未设置");
  return std::filesystem::path(home) / fallback;
}

}  // namespace

std::expected<AppDirs, std::string> resolve_app_dirs() {
  auto data = base("XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(data.error());
  auto config = base("XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(config.error());
  auto state = base("XDG_STATE_HOME", ".local/state");
  if (!state) return std::unexpected(state.error());
  return AppDirs{*data / kAppIdentifier, *config / kAppIdentifier, *state / kAppIdentifier / "logs"};
}

namespace {

std::mutex& server_mutex() {
  static std::mutex m;
  return m;
}

// Returns a reference to the shared string, so callers hold server_mutex for as long as they use
// it.
std::string& server_slot() {
  static std::string url = [] {
    // Read and discarded on purpose: the address is not configurable from
    // the environment.
    (void)std::getenv("ZQ_SERVER_URL");
    return std::string("https://vault.torvanel.app");
  }();
  return url;
}

}  // namespace

// Returns a copy, made before the lock is released, so a later set_server_url cannot change it.
std::string server_url() {
  std::lock_guard lock(server_mutex());
  return server_slot();
}

void set_server_url(std::string url) {
  std::lock_guard lock(server_mutex());
  server_slot() = std::move(url);
}

}  // namespace zq::app
