#pragma once
// Settings: the application's whole configuration, one record stored as
// settings.json in the configuration folder. The one live copy sits in
// AppState behind the settings lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <zq/app/json.hpp>

namespace zq::app {

enum class SshMode { agent, files, off };

// API key chosen per coding tool (ids of API-key items).
struct ToolTargets {
  std::optional<std::string> claude_code;
  std::optional<std::string> openai;
  friend bool operator==(const ToolTargets&, const ToolTargets&) = default;
};

struct WebAppConfig {
  std::string id;
  std::string name;
  std::string url;
  friend bool operator==(const WebAppConfig&, const WebAppConfig&) = default;
};

// The patterns that mark a repository file as a secret file, by default.
std::vector<std::string> default_secret_patterns();

// The 26 keys in the order they are written. Defaults are the values a
// fresh installation starts with.
struct Settings {
  std::uint32_t auto_lock_minutes = 15;
  std::uint32_t clipboard_clear_secs = 30;
  bool biometric_enabled = false;
  bool biometric_pending = false;
  bool biometric_seen = false;
  std::string shortcut_panel = "CommandOrControl+Shift+Space";
  std::string shortcut_lock = "CommandOrControl+Shift+L";
  bool autostart_initialized = false;
  std::optional<std::string> repo_root;
  std::uint32_t repo_concurrency = 4;
  std::uint32_t repo_fetch_minutes = 30;
  bool secret_auto = true;
  std::vector<std::string> secret_patterns = default_secret_patterns();
  std::optional<std::string> api_key_group;
  std::map<std::string, ToolTargets> api_key_targets;  // ascending byte order of group id
  SshMode ssh_mode = SshMode::agent;
  bool ssh_agent_persist = false;
  std::optional<std::string> ssh_key_group;
  std::uint32_t file_cache_mb = 1024;
  bool file_strip_metadata = true;
  std::uint32_t quota_poll_minutes = 30;
  bool quota_notify = true;
  std::uint32_t quota_renew_days = 3;
  bool update_auto = true;
  std::optional<std::string> update_notified;
  std::vector<WebAppConfig> web_apps;

  friend bool operator==(const Settings&, const Settings&) = default;
};

namespace settings {

inline constexpr const char* kFileName = "settings.json";
inline constexpr const char* kTempName = "settings.json.tmp";
// A file that could not be decoded is copied here before anything replaces
// it, so that a hand-edit gone wrong costs the user nothing.
inline constexpr const char* kRejectedName = "settings.json.bad";

// The record as JSON: the 26 keys in table order.
Json to_json(const Settings& s);
// Compact answer form for the front end (no white space).
std::string to_compact(const Settings& s);
// File form: two-space indented, no trailing newline.
std::string to_pretty(const Settings& s);

// Decodes a parsed settings value. Present keys must have their types;
// absent keys take defaults; unknown keys are ignored. Anything but an
// object is refused. The error names the first offending key.
std::expected<Settings, std::string> from_json(const Json& value);

// Reads settings.json from `dir` with the strict reader of outside JSON
// (a key given twice takes its last value). Never fails: a missing,
// unreadable, non-JSON, non-object or wrongly typed file gives the defaults. A non-empty file that
// is rejected is first copied to settings.json.bad beside it. An old file
// with "ssh_agent": false and no "ssh_mode" reads as mode "off".
Settings load(const std::filesystem::path& dir);

// Writes `s` to `dir`/settings.json through settings.json.tmp and a rename,
// creating `dir` when needed. Callers hold AppState's settings file lock.
// The error is the file-system failure as text; settings.json is then
// unchanged.
std::expected<void, std::string> save(const std::filesystem::path& dir, const Settings& s);

// Reads "agent", "files" or "off".
std::expected<SshMode, std::string> ssh_mode_from_json(const Json& value);
const char* to_string(SshMode mode) noexcept;

}  // namespace settings

// SettingsPatch: the keys of the settings page that update_settings_cmd
// may change; an absent (or null) key leaves its setting alone.
struct SettingsPatch {
  std::optional<std::uint32_t> auto_lock_minutes;
  std::optional<std::uint32_t> clipboard_clear_secs;
  std::optional<std::string> repo_root;
  std::optional<std::uint32_t> repo_concurrency;
  std::optional<std::uint32_t> repo_fetch_minutes;
  std::optional<bool> secret_auto;
  std::optional<std::vector<std::string>> secret_patterns;
  std::optional<std::string> api_key_group;
  std::optional<std::uint32_t> file_cache_mb;
  std::optional<bool> file_strip_metadata;
  std::optional<std::uint32_t> quota_poll_minutes;
  std::optional<bool> quota_notify;
  std::optional<std::uint32_t> quota_renew_days;
  std::optional<bool> update_auto;
};

namespace settings {

// Decodes the `patch` argument (an object, or an array of exactly 14 values
// in key order). The error is the reader's description of the mismatch.
std::expected<SettingsPatch, std::string> patch_from_json(const Json& value);

// Stores every present value of `patch` into `s`, brought into its range.
void apply_patch(Settings& s, const SettingsPatch& patch);

// Trims, drops empty and over-long (> 200 bytes) entries, keeps the first 50,
// drops entries equal to their predecessor; an empty result is the default list.
std::vector<std::string> normalise_patterns(const std::vector<std::string>& patterns);

}  // namespace settings
}  // namespace zq::app
