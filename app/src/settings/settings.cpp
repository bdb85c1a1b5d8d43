/*
 * Turns a Settings record into JSON and back, and keeps it as one file in a data directory.
 * Writing goes through to_json, which names the keys by hand. Reading goes through from_json,
 * which walks the kKeys table and lets each row's decoder fill one field of a default record, so
 * an absent key keeps its default and the first bad value rejects the whole record. On disk, save
 * writes a temporary file, flushes it and renames it into place. load answers with defaults
 * whenever the file can't be used, setting aside a copy if the content was rejected.
 */
#include <zq/app/settings.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <zq/app/json_read.hpp>
#include <zq/app/log.hpp>

namespace zq::app {

std::vector<std::string> default_secret_patterns() {
  return {".env", ".env.*", "*.pem", "*.key", "*.p12", "*.pfx", "config/master.key", "credentials.json"};
}

namespace settings {

namespace jr = json_read;

const char* to_string(SshMode mode) noexcept {
  switch (mode) {
    case SshMode::agent: return "agent";
    case SshMode::files: return "files";
    case SshMode::off: return "off";
  }
  // Reached only for a value outside the enumerators, such as a cast integer; the text is still
  // one that ssh_mode_from_json accepts.
  return "agent";
}

// Matches the exact lower-case spelling, so "Agent" is an error and not a fallback to agent. The
// three texts must stay the same as those of to_string, or a saved record would be rejected on the
// next load.
std::expected<SshMode, std::string> ssh_mode_from_json(const Json& value) {
  if (!value.is_string()) return std::unexpected(jr::invalid_type(value, "a string"));
  const auto& s = value.get_ref<const std::string&>();
  if (s == "agent") return SshMode::agent;
  if (s == "files") return SshMode::files;
  if (s == "off") return SshMode::off;
  return std::unexpected(jr::unknown_variant(s, "one of `agent`, `files`, `off`"));
}

namespace {

// An unset optional becomes null rather than a missing key, so the written record has the same
// keys whatever is set.
Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

// Each key here needs a row of the same name in kKeys. A key written here without one is ignored
// by from_json, and the setting falls back to its default at the next load.
Json to_json(const Settings& s) {
  Json j = Json::object();
  j["auto_lock_minutes"] = s.auto_lock_minutes;
  j["clipboard_clear_secs"] = s.clipboard_clear_secs;
  j["biometric_enabled"] = s.biometric_enabled;
  j["biometric_pending"] = s.biometric_pending;
  j["biometric_seen"] = s.biometric_seen;
  j["shortcut_panel"] = s.shortcut_panel;
  j["shortcut_lock"] = s.shortcut_lock;
  j["autostart_initialized"] = s.autostart_initialized;
  j["repo_root"] = opt_text(s.repo_root);
  j["repo_concurrency"] = s.repo_concurrency;
  j["repo_fetch_minutes"] = s.repo_fetch_minutes;
  j["secret_auto"] = s.secret_auto;
  j["secret_patterns"] = s.secret_patterns;
  j["api_key_group"] = opt_text(s.api_key_group);
  Json targets = Json::object();
  for (const auto& [group, t] : s.api_key_targets) {  // std::map: ascending byte order
    Json tt = Json::object();
    tt["claude_code"] = opt_text(t.claude_code);
    tt["openai"] = opt_text(t.openai);
    targets[group] = std::move(tt);
  }
  j["api_key_targets"] = std::move(targets);
  j["ssh_mode"] = to_string(s.ssh_mode);
  j["ssh_agent_persist"] = s.ssh_agent_persist;
  j["ssh_key_group"] = opt_text(s.ssh_key_group);
  j["file_cache_mb"] = s.file_cache_mb;
  j["file_strip_metadata"] = s.file_strip_metadata;
  j["quota_poll_minutes"] = s.quota_poll_minutes;
  j["quota_notify"] = s.quota_notify;
  j["quota_renew_days"] = s.quota_renew_days;
  j["update_auto"] = s.update_auto;
  j["update_notified"] = opt_text(s.update_notified);
  Json apps = Json::array();
  for (const auto& w : s.web_apps) {
    Json a = Json::object();
    a["id"] = w.id;
    a["name"] = w.name;
    a["url"] = w.url;
    apps.push_back(std::move(a));
  }
  j["web_apps"] = std::move(apps);
  return j;
}

// Texts come from JSON or from our own code, so they are valid UTF-8; a
// broken sequence is replaced rather than failing the whole record.
std::string to_compact(const Settings& s) {
  return to_json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty(const Settings& s) {
  return to_json(s).dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

using Decoder = std::expected<void, std::string> (*)(Settings&, const Json&);

// Shared tail of the decoders: passes a reader's error on, or moves its value into the field. T is
// deduced from both arguments, so a reader whose result type differs from the field's type does
// not compile. On an error the field is left as it was.
template <class T>
std::expected<void, std::string> assign(T& field, std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  field = std::move(*r);
  return {};
}

// Both members are optional here: an absent key leaves the member at its default, unlike web_app,
// where an absent key is an error. Keys other than these two are ignored.
std::expected<ToolTargets, std::string> tool_targets(const Json& v) {
  if (!v.is_object()) return std::unexpected(jr::invalid_type(v, "struct ToolTargets"));
  ToolTargets t;
  if (auto it = v.find("claude_code"); it != v.end()) {
    auto r = jr::text_or_null(*it);
    if (!r) return std::unexpected(r.error());
    t.claude_code = *r;
  }
  if (auto it = v.find("openai"); it != v.end()) {
    auto r = jr::text_or_null(*it);
    if (!r) return std::unexpected(r.error());
    t.openai = *r;
  }
  return t;
}

// Reads one entry of web_apps. All three texts are required, and the first one missing or refused
// fails the entry, which in turn fails the whole settings record.
std::expected<WebAppConfig, std::string> web_app(const Json& v) {
  if (!v.is_object()) return std::unexpected(jr::invalid_type(v, "struct WebAppConfig"));
  WebAppConfig w;
  // Pairs each key with a pointer to the member it fills, so the three share one check. std::pair
  // decays the literals to const char*, which gives the list a single element type despite their
  // different lengths.
  for (auto [name, field] : {std::pair{"id", &w.id}, std::pair{"name", &w.name}, std::pair{"url", &w.url}}) {
    auto it = v.find(name);
    if (it == v.end()) return std::unexpected(jr::missing_field(name));
    auto r = jr::text(*it);
    if (!r) return std::unexpected(r.error());
    *field = std::move(*r);
  }
  return w;
}

// One row of the table that drives from_json. The decoder is a plain function pointer, so the
// lambdas in the table can't capture anything and must work from their two arguments.
struct Key {
  const char* name;
  Decoder decode;
};

// The 26 keys in file order, each with its strict reader.
const Key kKeys[] = {
    {"auto_lock_minutes", [](Settings& s, const Json& v) { return assign(s.auto_lock_minutes, jr::u32(v)); }},
    {"clipboard_clear_secs", [](Settings& s, const Json& v) { return assign(s.clipboard_clear_secs, jr::u32(v)); }},
    {"biometric_enabled", [](Settings& s, const Json& v) { return assign(s.biometric_enabled, jr::boolean(v)); }},
    {"biometric_pending", [](Settings& s, const Json& v) { return assign(s.biometric_pending, jr::boolean(v)); }},
    {"biometric_seen", [](Settings& s, const Json& v) { return assign(s.biometric_seen, jr::boolean(v)); }},
    {"shortcut_panel", [](Settings& s, const Json& v) { return assign(s.shortcut_panel, jr::text(v)); }},
    {"shortcut_lock", [](Settings& s, const Json& v) { return assign(s.shortcut_lock, jr::text(v)); }},
    {"autostart_initialized",
     [](Settings& s, const Json& v) { return assign(s.autostart_initialized, jr::boolean(v)); }},
    {"repo_root", [](Settings& s, const Json& v) { return assign(s.repo_root, jr::text_or_null(v)); }},
    {"repo_concurrency", [](Settings& s, const Json& v) { return assign(s.repo_concurrency, jr::u32(v)); }},
    {"repo_fetch_minutes", [](Settings& s, const Json& v) { return assign(s.repo_fetch_minutes, jr::u32(v)); }},
    {"secret_auto", [](Settings& s, const Json& v) { return assign(s.secret_auto, jr::boolean(v)); }},
    {"secret_patterns", [](Settings& s, const Json& v) { return assign(s.secret_patterns, jr::texts(v)); }},
    {"api_key_group", [](Settings& s, const Json& v) { return assign(s.api_key_group, jr::text_or_null(v)); }},
    {"api_key_targets",
     [](Settings& s, const Json& v) -> std::expected<void, std::string> {
       if (!v.is_object()) return std::unexpected(jr::invalid_type(v, "a map"));
       // Built apart and moved in at the end, so a bad entry never leaves s with half a map. The
       // result replaces the default map as a whole; nothing is merged.
       std::map<std::string, ToolTargets> m;
       for (const auto& [group, t] : v.items()) {
         auto r = tool_targets(t);
         if (!r) return std::unexpected(r.error());
         m[group] = std::move(*r);
       }
       s.api_key_targets = std::move(m);
       return {};
     }},
    {"ssh_mode", [](Settings& s, const Json& v) { return assign(s.ssh_mode, ssh_mode_from_json(v)); }},
    {"ssh_agent_persist", [](Settings& s, const Json& v) { return assign(s.ssh_agent_persist, jr::boolean(v)); }},
    {"ssh_key_group", [](Settings& s, const Json& v) { return assign(s.ssh_key_group, jr::text_or_null(v)); }},
    {"file_cache_mb", [](Settings& s, const Json& v) { return assign(s.file_cache_mb, jr::u32(v)); }},
    {"file_strip_metadata",
     [](Settings& s, const Json& v) { return assign(s.file_strip_metadata, jr::boolean(v)); }},
    {"quota_poll_minutes", [](Settings& s, const Json& v) { return assign(s.quota_poll_minutes, jr::u32(v)); }},
    {"quota_notify", [](Settings& s, const Json& v) { return assign(s.quota_notify, jr::boolean(v)); }},
    {"quota_renew_days", [](Settings& s, const Json& v) { return assign(s.quota_renew_days, jr::u32(v)); }},
    {"update_auto", [](Settings& s, const Json& v) { return assign(s.update_auto, jr::boolean(v)); }},
    {"update_notified", [](Settings& s, const Json& v) { return assign(s.update_notified, jr::text_or_null(v)); }},
    {"web_apps",
     [](Settings& s, const Json& v) -> std::expected<void, std::string> {
       if (!v.is_array()) return std::unexpected(jr::invalid_type(v, "a sequence"));
       std::vector<WebAppConfig> apps;
       for (const auto& e : v) {
         auto r = web_app(e);
         if (!r) return std::unexpected(r.error());
         apps.push_back(std::move(*r));
       }
       // Replaces the list only after every entry was read, and keeps the order of the array.
       s.web_apps = std::move(apps);
       return {};
     }},
};
// Catches a row added or dropped without a thought for the count. It can't see a misspelt name,
// which would make from_json pass over that key.
static_assert(std::size(kKeys) == 26);

}  // namespace

std::expected<Settings, std::string> from_json(const Json& value) {
  Settings s;
  // Only an object is a settings record: an array read by position would
  // set keys nobody wrote, past the bounds the settings page keeps.
  if (value.is_object()) {
    // The loop runs over the known keys, not over the input, so unknown keys in the file are
    // ignored rather than refused.
    for (const auto& key : kKeys) {
      auto it = value.find(key.name);
      if (it == value.end()) continue;
      // The key name is put in front because the readers report only what was wrong with the
      // value. For repo_root the message becomes "repo_root: " and the reader's text. Fields
      // decoded before the failure are dropped with s.
      if (auto r = key.decode(s, *it); !r) return std::unexpected(std::string(key.name) + ": " + r.error());
    }
    return s;
  }
  return std::unexpected(jr::invalid_type(value, "struct Settings"));
}

namespace {

// Takes the error number as an argument, because errno may already have been changed by a later
// call such as close.
std::string errno_text(const std::filesystem::path& path, int err) {
  return path.string() + "：" + std::strerror(err);
}

// Writes `bytes` to `path` (created or truncated) and flushes it to disk.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
  // The mode gives access to the owner alone, but it applies only when the file is created; an
  // existing file keeps its mode. O_CLOEXEC keeps the descriptor out of programs this process
  // starts.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(path, errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // write may take fewer bytes than asked. With 10 bytes left and a return of 4, p moves on by 4
  // and the next round offers the remaining 6. Empty input skips the loop and leaves an empty
  // file.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // A signal came before anything was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      // Saved before close, which can overwrite errno and hide the real cause.
      int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(path, err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so a crash never leaves an empty settings.json.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(path, err));
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return std::unexpected(errno_text(path, errno));
  return {};
}

// Copies a rejected settings file aside (through a temporary name, so a
// half-written copy never replaces an earlier complete one).
void keep_rejected(const std::filesystem::path& dir, std::string_view bytes, const std::string& why) {
  // A failed backup is logged and not returned, since load goes on with the defaults either way.
  auto logger = log::get("settings");
  auto bad = dir / kRejectedName;
  auto tmp = dir / (std::string(kRejectedName) + ".tmp");
  if (auto r = write_file(tmp, bytes); !r) {
    logger->warn("settings.json 无法读取（{}），备份失败：{}", why, r.error());
    return;
  }
  std::error_code ec;
  // Both names are in the same directory, so the rename stays within one file system and replaces
  // an earlier backup in one step.
  std::filesystem::rename(tmp, bad, ec);
  if (ec) {
    logger->warn("settings.json 无法读取（{}），备份失败：{}", why, ec.message());
    return;
  }
  logger->warn("settings.json 无法读取（{}），已使用默认设置；原文件备份在 {}", why, bad.string());
}

}  // namespace

// Never reports an error to the caller. A missing, unopenable or empty file gives defaults with no
// backup, as there is nothing to keep; content that fails to parse or decode is copied aside
// first.
Settings load(const std::filesystem::path& dir) {
  auto path = dir / kFileName;
  std::error_code ec;
  // Opening a directory for reading can succeed on Linux and fail only at the read, so it is ruled
  // out first. The error_code overload keeps a failed lookup from throwing.
  if (std::filesystem::is_directory(path, ec)) return Settings{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Settings{};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Settings{};
  std::string bytes = std::move(buf).str();
  if (bytes.empty()) return Settings{};

  // The file may have been edited by hand or by another program: read with
  // the strict reader, except that a key given twice takes its last value.
  auto parsed = core::json_read::parse_ordered(bytes, {.duplicates = core::json_read::Duplicates::allow});
  if (!parsed) {
    keep_rejected(dir, bytes, "不是有效的 JSON");
    return Settings{};
  }
  Json value = std::move(*parsed);
  // Older files had a boolean "ssh_agent"; false meant no agent.
  if (value.is_object() && !value.contains("ssh_mode")) {
    // Runs before from_json, which knows only ssh_mode. An old value of true needs no translation
    // and leaves the default mode, and a file that already has ssh_mode is not touched.
    auto it = value.find("ssh_agent");
    if (it != value.end() && it->is_boolean() && !it->get<bool>()) value["ssh_mode"] = "off";
  }
  auto decoded = from_json(value);
  if (!decoded) {
    // The backup gets the bytes as read from disk, not the value that may have had ssh_mode added.
    keep_rejected(dir, bytes, decoded.error());
    return Settings{};
  }
  return std::move(*decoded);
}

// The temporary name is fixed, so two saves into one directory must not overlap; update_settings
// holds settings_file_mutex around this call.
std::expected<void, std::string> save(const std::filesystem::path& dir, const Settings& s) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(dir.string() + "：" + ec.message());
  auto tmp = dir / kTempName;
  if (auto r = write_file(tmp, to_pretty(s)); !r) return r;
  // rename replaces the old file in one step, so a reader finds either the old record or the new
  // one. If it fails, the old settings.json is still in place.
  std::filesystem::rename(tmp, dir / kFileName, ec);
  if (ec) return std::unexpected((dir / kFileName).string() + "：" + ec.message());
  return {};
}

}  // namespace settings
}  // namespace zq::app
