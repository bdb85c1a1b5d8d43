/*
 * Turns a JSON settings patch into typed optional fields, then applies the ones present to the
 * live settings. patch_from_json checks types only, through a table of setters shared by the
 * object and the array form. apply_patch does the rest: it clamps numbers into range, trims text
 * and normalises the pattern list. An unset optional means "leave this setting alone", so both
 * steps must keep unset apart from zero, false or empty.
 */
#include <algorithm>

#include <zq/app/json_read.hpp>
#include <zq/app/settings.hpp>
#include <zq/app/white_space.hpp>

namespace zq::app::settings {

namespace jr = json_read;

namespace {

std::string trim(std::string_view s) { return std::string(trim_white_space(s)); }

// Blank text becomes nullopt, which is how a patch clears repo_root or api_key_group; a JSON null
// would leave them unchanged.
std::optional<std::string> trimmed_or_null(const std::string& s) {
  std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  return t;
}

std::uint32_t clamp(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return std::clamp(v, lo, hi); }

using Setter = std::expected<void, std::string> (*)(SettingsPatch&, const Json&);

// Stores the value only if parsing succeeded; otherwise the error is passed on and the field stays
// unset.
template <class T>
std::expected<void, std::string> put(std::optional<T>& field, std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  field = std::move(*r);
  return {};
}

struct PatchKey {
  const char* name;
  Setter set;
};

// Order is part of the input format: in the array form, position 0 is auto_lock_minutes and
// position 13 is update_auto. Reordering the rows would send array values to other settings, while
// the object form goes by name.
const PatchKey kPatchKeys[] = {
    {"auto_lock_minutes", [](SettingsPatch& p, const Json& v) { return put(p.auto_lock_minutes, jr::u32(v)); }},
    {"clipboard_clear_secs", [](SettingsPatch& p, const Json& v) { return put(p.clipboard_clear_secs, jr::u32(v)); }},
    {"repo_root", [](SettingsPatch& p, const Json& v) { return put(p.repo_root, jr::text(v)); }},
    {"repo_concurrency", [](SettingsPatch& p, const Json& v) { return put(p.repo_concurrency, jr::u32(v)); }},
    {"repo_fetch_minutes", [](SettingsPatch& p, const Json& v) { return put(p.repo_fetch_minutes, jr::u32(v)); }},
    {"secret_auto", [](SettingsPatch& p, const Json& v) { return put(p.secret_auto, jr::boolean(v)); }},
    {"secret_patterns", [](SettingsPatch& p, const Json& v) { return put(p.secret_patterns, jr::texts(v)); }},
    {"api_key_group", [](SettingsPatch& p, const Json& v) { return put(p.api_key_group, jr::text(v)); }},
    {"file_cache_mb", [](SettingsPatch& p, const Json& v) { return put(p.file_cache_mb, jr::u32(v)); }},
    {"file_strip_metadata", [](SettingsPatch& p, const Json& v) { return put(p.file_strip_metadata, jr::boolean(v)); }},
    {"quota_poll_minutes", [](SettingsPatch& p, const Json& v) { return put(p.quota_poll_minutes, jr::u32(v)); }},
    {"quota_notify", [](SettingsPatch& p, const Json& v) { return put(p.quota_notify, jr::boolean(v)); }},
    {"quota_renew_days", [](SettingsPatch& p, const Json& v) { return put(p.quota_renew_days, jr::u32(v)); }},
    {"update_auto", [](SettingsPatch& p, const Json& v) { return put(p.update_auto, jr::boolean(v)); }},
};
// Stops the build when a row is added or removed, a reminder to update the fixed "14 elements" in
// the error text below.
static_assert(std::size(kPatchKeys) == 14);

}  // namespace

std::expected<SettingsPatch, std::string> patch_from_json(const Json& value) {
  SettingsPatch p;
  if (value.is_object()) {
    // Walks the table rather than the input, so unknown keys are ignored and, with several bad
    // values, the first in table order is reported.
    for (const auto& key : kPatchKeys) {
      auto it = value.find(key.name);
      if (it == value.end() || it->is_null()) continue;
      if (auto r = key.set(p, *it); !r) return std::unexpected(std::move(r.error()));
    }
    return p;
  }
  if (value.is_array()) {
    // The array form must have full length; null marks the positions to leave unchanged.
    if (value.size() != std::size(kPatchKeys))
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct SettingsPatch with 14 elements");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i].is_null()) continue;
      if (auto r = kPatchKeys[i].set(p, value[i]); !r) return std::unexpected(std::move(r.error()));
    }
    return p;
  }
  return std::unexpected(jr::invalid_type(value, "struct SettingsPatch"));
}

// Drops blank patterns and those over 200 bytes after trimming, and stops at 50. If nothing is
// left the defaults are used, so an empty list resets the setting.
std::vector<std::string> normalise_patterns(const std::vector<std::string>& patterns) {
  std::vector<std::string> kept;
  for (const auto& raw : patterns) {
    std::string t = trim(raw);
    if (t.empty() || t.size() > 200) continue;
    kept.push_back(std::move(t));
    if (kept.size() == 50) break;
  }
  // Merges neighbouring repeats only, as the order is kept: a, a, b becomes a, b, while a, b, a
  // stays as it is.
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  if (kept.empty()) return default_secret_patterns();
  return kept;
}

// Numbers out of range are pulled to the nearest limit, not rejected: 0 for auto_lock_minutes
// becomes 1 and 500 becomes 240.
void apply_patch(Settings& s, const SettingsPatch& p) {
  if (p.auto_lock_minutes) s.auto_lock_minutes = clamp(*p.auto_lock_minutes, 1, 240);
  if (p.clipboard_clear_secs) s.clipboard_clear_secs = clamp(*p.clipboard_clear_secs, 5, 600);
  if (p.repo_root) s.repo_root = trimmed_or_null(*p.repo_root);
  if (p.repo_concurrency) s.repo_concurrency = clamp(*p.repo_concurrency, 1, 16);
  // Zero is kept as a value of its own below the range; otherwise 3 becomes 5 and 2000 becomes
  // 1440.
  if (p.repo_fetch_minutes)
    s.repo_fetch_minutes = *p.repo_fetch_minutes == 0 ? 0 : clamp(*p.repo_fetch_minutes, 5, 1440);
  if (p.secret_auto) s.secret_auto = *p.secret_auto;
  if (p.secret_patterns) s.secret_patterns = normalise_patterns(*p.secret_patterns);
  if (p.api_key_group) s.api_key_group = trimmed_or_null(*p.api_key_group);
  if (p.file_cache_mb) s.file_cache_mb = clamp(*p.file_cache_mb, 100, 102400);
  if (p.file_strip_metadata) s.file_strip_metadata = *p.file_strip_metadata;
  if (p.quota_poll_minutes) s.quota_poll_minutes = clamp(*p.quota_poll_minutes, 5, 1440);
  if (p.quota_notify) s.quota_notify = *p.quota_notify;
  // Has an upper limit only: 45 becomes 30, and 0 stays 0.
  if (p.quota_renew_days) s.quota_renew_days = std::min<std::uint32_t>(*p.quota_renew_days, 30);
  if (p.update_auto) s.update_auto = *p.update_auto;
}

}  // namespace zq::app::settings
