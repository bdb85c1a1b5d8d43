// The web-app list: checking a typed address, naming an entry, and the
// read-change-save of the list for adding, editing, reordering and deleting.

#include <zq/app/webapps.hpp>

#include <mutex>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/core/unicode.hpp>
#include <zq/core/url.hpp>
#include <zq/core/uuid.hpp>

namespace zq::app::webapp {

namespace {

constexpr const char* kChanged = "webapps-changed";
// One wording for edit, move and delete when the id is no longer in the list.
constexpr const char* kGone = "这个 Web App 已经不存在了";

CmdError invalid(std::string_view message) { return CmdError::make(code::webapp_invalid, message); }

// The first `n` Unicode scalar values of well-formed UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  // Counts every byte that is not a continuation byte (10xxxxxx) and cuts just before character
  // n+1. For "é1" with n = 1 the bytes are C3 A9 31: C3 counts, A9 is skipped, and 31 ends the
  // copy after two bytes, so no character is split.
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

// Serialises the list's read-change-save: two changes that overlap would
// otherwise each save their own copy and the later one would drop the
// earlier one's change. Held across the settings write, never across window
// work or events.
std::mutex& list_mutex() {
  static std::mutex m;
  return m;
}

// A private copy to change. It is current only while list_mutex is held from this call until
// store.
std::vector<WebAppConfig> list_copy(App& app) { return settings_snapshot(app.state()).web_apps; }

// Assigns web_apps alone inside the update, so the other settings are not written back from an
// older snapshot.
CmdResult<void> store(App& app, const std::vector<WebAppConfig>& list) {
  auto saved = update_settings(app.state(), [&list](Settings& s) { s.web_apps = list; });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

}  // namespace

// Turns typed text into the form that is stored and compared. The result is the parser's href, not
// the text as typed, so different spellings of one address can be recognised as duplicates.
CmdResult<std::string> normalise_address(std::string_view url) {
  const std::string_view trimmed = core::trim_white_space(url);
  if (trimmed.empty()) return std::unexpected(invalid("请填写网址"));
  if (core::has_white_space(trimmed)) return std::unexpected(invalid("网址里不能有空格"));
  // The limit counts bytes of the trimmed text, before any scheme is added.
  if (trimmed.size() > kMaxUrlBytes) return std::unexpected(invalid("网址太长了"));
  std::string text(trimmed);
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto parsed = core::url::parse(text);
  if (!parsed) return std::unexpected(invalid("网址格式不对，应该像 https://example.com"));
  if (parsed->scheme != "http" && parsed->scheme != "https") return std::unexpected(invalid("只支持 http / https 网址"));
  if (!parsed->host || parsed->host->empty()) return std::unexpected(invalid("网址里缺少域名"));
  // The address is kept in the settings and returned in every list, so credentials must not become
  // part of it.
  if (!parsed->username.empty() || !parsed->password.empty())
    return std::unexpected(invalid("网址里不要带账号密码，打开后再登录"));
  return parsed->href();
}

std::string choose_name(std::string_view name, std::string_view normalised_url) {
  const std::string_view trimmed = core::trim_white_space(name);
  if (!trimmed.empty()) return first_chars(trimmed, kMaxNameChars);
  auto parsed = core::url::parse(normalised_url);
  std::string host = parsed && parsed->host ? *parsed->host : "Web App";
  if (host.starts_with("www.")) host.erase(0, 4);
  return first_chars(host, kMaxNameChars);
}

// Adds an entry when id is absent or blank, otherwise edits the one with that id. Checks that need
// no list run before the lock; those that depend on the list run under it, together with the
// write.
CmdResult<std::vector<WebAppConfig>> save(App& app, const std::optional<std::string>& id, std::string_view name,
                                          std::string_view url) {
  auto address = normalise_address(url);
  if (!address) return std::unexpected(std::move(address.error()));
  const std::string chosen = choose_name(name, *address);
  const bool editing = id && !core::trim_white_space(*id).empty();

  std::vector<WebAppConfig> list;
  std::optional<std::string> old_url;
  std::optional<WebAppConfig> edited;
  {
    std::lock_guard lock(list_mutex());
    list = list_copy(app);
    if (editing) {
      // Kept before the entry is overwritten, so the host can be told whether the address changed.
      for (const auto& w : list)
        if (w.id == *id) old_url = w.url;
    }
    // Stored addresses are parsed again to compare normalised forms; one that does not parse
    // cannot clash. An edit skips its own entry, or renaming it with the same address would count
    // as a duplicate.
    for (const auto& w : list) {
      if (editing && w.id == *id) continue;
      auto stored = core::url::parse(w.url);
      if (stored && stored->href() == *address) return std::unexpected(invalid("这个网址已经添加过了"));
    }
    if (!editing) {
      // The limit applies only to adding, so entries of a full list can still be edited.
      if (list.size() >= kMaxApps)
        return std::unexpected(CmdError::make(code::webapp_limit, "最多添加 " + std::to_string(kMaxApps) + " 个 Web App"));
      list.push_back(WebAppConfig{core::uuid_v7(), chosen, *address});
    } else {
      auto it = std::find_if(list.begin(), list.end(), [&](const WebAppConfig& w) { return w.id == *id; });
      if (it == list.end()) return std::unexpected(CmdError::make(code::not_found, kGone));
      it->name = chosen;
      it->url = *address;
      edited = *it;
    }
    if (auto stored = store(app, list); !stored) return std::unexpected(std::move(stored.error()));
  }
  // Runs after the lock is released and only once the save succeeded. A pure rename passes false.
  if (edited) {
    if (auto* host = app.registry().get<WebAppHost>()) host->edited(*edited, old_url != edited->url);
  }
  app.emit(kChanged, nullptr);
  return list;
}

// Swaps the entry with the one at the target place; those between stay put. Moving D by -3 in A B
// C D gives D B C A.
CmdResult<std::vector<WebAppConfig>> move(App& app, const std::string& id, std::int32_t delta) {
  std::vector<WebAppConfig> list;
  {
    std::lock_guard lock(list_mutex());
    list = list_copy(app);
    auto it = std::find_if(list.begin(), list.end(), [&](const WebAppConfig& w) { return w.id == id; });
    if (it == list.end()) return std::unexpected(CmdError::make(code::not_found, kGone));
    const auto i = static_cast<std::int64_t>(it - list.begin());
    // The sum is made in 64 bits so an extreme delta cannot overflow. In a list of four, index 1
    // with delta -5 lands on 0. The list is not empty here, as the entry was found.
    const auto target = std::clamp<std::int64_t>(i + delta, 0, static_cast<std::int64_t>(list.size()) - 1);
    // Already at the edge, or delta 0: nothing is written and no event is sent.
    if (target == i) return list;
    std::swap(list[static_cast<std::size_t>(i)], list[static_cast<std::size_t>(target)]);
    if (auto stored = store(app, list); !stored) return std::unexpected(std::move(stored.error()));
  }
  app.emit(kChanged, nullptr);
  return list;
}

CmdResult<std::vector<WebAppConfig>> remove(App& app, const std::string& id) {
  std::vector<WebAppConfig> list;
  {
    std::lock_guard lock(list_mutex());
    list = list_copy(app);
    auto it = std::find_if(list.begin(), list.end(), [&](const WebAppConfig& w) { return w.id == id; });
    if (it == list.end()) return std::unexpected(CmdError::make(code::not_found, kGone));
    list.erase(it);
    if (auto stored = store(app, list); !stored) return std::unexpected(std::move(stored.error()));
  }
  // The host gets the removed id and the first remaining entry as a possible successor, or nullopt
  // once the list is empty.
  if (auto* host = app.registry().get<WebAppHost>())
    host->removed(id, list.empty() ? std::nullopt : std::optional<WebAppConfig>(list.front()));
  app.emit(kChanged, nullptr);
  return list;
}

// Returns a copy made under the settings lock, so the caller can go on using it after the list
// changes.
std::optional<WebAppConfig> find_config(App& app, std::string_view id) {
  AppState& state = app.state();
  std::lock_guard lock(state.settings_mutex);
  for (const auto& w : state.settings.web_apps)
    if (w.id == id) return w;
  return std::nullopt;
}

void reset(App& app) {
  if (auto* host = app.registry().get<WebAppHost>()) host->reset();
}

// An empty list gives an empty array, not null.
Json to_json(const std::vector<WebAppConfig>& list) {
  Json out = Json::array();
  for (const auto& w : list) {
    Json o = Json::object();
    o["id"] = w.id;
    o["name"] = w.name;
    o["url"] = w.url;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace zq::app::webapp
