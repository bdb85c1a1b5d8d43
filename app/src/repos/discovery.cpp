// repo_remote_list, repo_import, repo_scan and repo_inspect: repositories
// that exist somewhere already (on a hosting account, in folders on disk)
// listed, matched against the records by their comparison form, and turned
// into records with this device's folders linked.

#include <algorithm>
#include <set>
#include <unordered_map>

#include <zq/app/app.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/groups.hpp>
#include <zq/app/json_read.hpp>
#include <zq/app/repo_sources.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/white_space.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/core/vault.hpp>
#include <zq/gitops/hosting.hpp>
#include <zq/gitops/parallel.hpp>
#include <zq/gitops/url.hpp>

#include "typed_folder.hpp"

namespace zq::app {
namespace {

using namespace repos;
namespace hosting = gitops::hosting;
namespace url = gitops::url;

constexpr std::string_view kNoService = "请选择服务商为 GitHub、GitLab 或 Gitee 的 API Key";
constexpr std::string_view kNoKey = "这个 API Key 没有填写 Key";
constexpr std::string_view kNotAbsolute = "本地路径必须是绝对路径";
constexpr std::string_view kNoFolder = "目录不存在：";
// How many levels repo_scan lets the search go below the chosen root.
constexpr unsigned kScanDepth = 4;
constexpr std::size_t kInspectWorkers = 8;

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// A body member that is a string not blank after trimming, trimmed.
std::optional<std::string> body_text(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  std::string_view t = trim_white_space(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Gives the optional texts of an import the same rule as body_text: trimmed, and absent if nothing
// is left.
std::optional<std::string> trimmed(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string_view t = trim_white_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// ---- repo_remote_list -------------------------------------------------------

// What the API-key item gives the listing, and the records' comparison forms.
struct Source {
  // Stays empty when the item is not an API key or its provider is not a known hosting service;
  // the command then answers kNoService.
  std::optional<hosting::Host> host;
  std::optional<std::string> base;
  // Held as SecretBytes because it outlives the vault read and is needed for the request.
  std::optional<core::SecretBytes> key;
  // The records' addresses in canonical form, so different spellings of one address can meet.
  std::set<std::string> forms;
};

Json remote_row(const hosting::RemoteRepo& r, bool exists) {
  Json o = Json::object();
  o["name"] = r.name;
  o["group"] = r.group;
  o["full_name"] = r.full_name;
  o["ssh_url"] = r.ssh_url;
  o["https_url"] = r.https_url;
  o["default_branch"] = opt_text(r.default_branch);
  o["description"] = opt_text(r.description);
  o["private"] = r.is_private;
  o["fork"] = r.fork;
  o["archived"] = r.archived;
  o["pushed_at"] = opt_text(r.pushed_at);
  o["exists"] = exists;
  return o;
}

// Works in three steps: read key, provider and known addresses from the vault, ask the hosting
// service, then mark the repositories already recorded. The request is made after with_vault has
// returned, so a slow server does not keep the vault occupied.
Outcome repo_remote_list(Ctx& ctx) {
  App& app = ctx.app;
  const auto& id = ctx.args.get<std::string>("credentialId");
  auto read = [&] {
    return with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<Source> {
      auto item = v.get_item(id);
      if (!item) return std::unexpected(item.error());
      // The decrypted body's copy of the key is wiped however this ends.
      struct Wipe {
        // The destructor runs on each return below and on an exception. wipe is declared after
        // item and so is destroyed before it, while the body it refers to still exists.
        nlohmann::json& body;
        ~Wipe() { vault::wipe_text_member(body, "key"); }
      } wipe{item->data};
      auto list = load_repos(v);
      if (!list) return std::unexpected(list.error());
      Source s;
      for (const auto& r : *list)
        if (!r.url.empty()) s.forms.insert(url::canonical(r.url));
      if (item->type == vault::ItemType::ApiKey)
        if (auto provider = body_text(item->data, "provider")) s.host = hosting::from_provider(*provider);
      s.base = body_text(item->data, "base_url");
      if (item->data.is_object())
        if (auto k = item->data.find("key"); k != item->data.end() && k->is_string()) {
          std::string_view t = trim_white_space(k->get_ref<const std::string&>());
          // Copied before Wipe clears the body. A blank key is left out and answered with kNoKey.
          if (!t.empty()) s.key = core::SecretBytes::from_string(t);
        }
      return s;
    });
  };
  auto source = read();
  if (!source) return std::unexpected(std::move(source.error()));
  if (!source->host) return std::unexpected(CmdError::make(code::bad_request, kNoService));
  if (!source->key) return std::unexpected(CmdError::make(code::bad_request, kNoKey));

  hosting::Options options;
  // Options placed in the registry replace the defaults.
  if (const auto* registered = app.registry().get<hosting::Options>()) options = *registered;
  auto list = [&] {
    std::optional<std::string_view> base;
    if (source->base) base = *source->base;
    auto rows = hosting::list_repos(*source->host, base, source->key->view(), options);
    source->key.reset();  // the token copy is wiped at once
    return rows;
  };
  auto rows = list();
  if (!rows) {
    std::string message = rows.error().message();
    // Names the configured server, since a wrong address there is a likely cause the user can
    // correct.
    if (source->base) message += "（服务器地址 " + *source->base + "）";
    return std::unexpected(CmdError::make(code::hosting, message));
  }
  Json out = Json::array();
  for (const auto& r : *rows) {
    // Either address is enough for a match, because a record may have been made from the SSH or
    // the HTTPS form.
    const bool exists = !source->forms.empty() && (source->forms.contains(url::canonical(r.ssh_url)) ||
                                                   source->forms.contains(url::canonical(r.https_url)));
    out.push_back(remote_row(r, exists));
  }
  return Reply(std::move(out));
}

// ---- repo_import ------------------------------------------------------------

struct ImportEntry {
  std::string name;
  std::string url;
  std::optional<std::string> group_id;
  std::optional<std::string> group;
  std::optional<std::string> default_branch;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> auth_ref;
  std::optional<std::string> local_path;
};
constexpr std::size_t kEntryFields = 9;
// The order is binding. An index here is also the case number in read_field and the position in
// the array form, and the first two are the required fields. Moving a key means changing all of
// these together.
constexpr const char* kEntryKeys[kEntryFields] = {"name",        "url",  "group_id", "group",     "default_branch",
                                                  "description", "tags", "auth_ref", "local_path"};

// Two layers: the outer one reports a wrong type, the inner one is empty for null. Null is
// therefore a valid "no tags" and not an error.
std::expected<std::optional<std::vector<std::string>>, json_read::Error> texts_or_null(const Json& v) {
  if (v.is_null()) return std::optional<std::vector<std::string>>{};
  auto t = json_read::texts(v);
  if (!t) return std::unexpected(std::move(t.error()));
  return std::optional<std::vector<std::string>>(std::move(*t));
}

// Field i of an entry from its JSON value (null only for optional fields).
std::expected<void, json_read::Error> read_field(ImportEntry& e, std::size_t i, const Json& v) {
  // Shared by the optional texts. The field is assigned only after the value has been read without
  // error.
  auto text_into = [&](std::optional<std::string>& out) -> std::expected<void, json_read::Error> {
    auto t = json_read::text_or_null(v);
    if (!t) return std::unexpected(std::move(t.error()));
    out = std::move(*t);
    return {};
  };
  switch (i) {
    case 0:
    case 1: {
      auto t = json_read::text(v);
      if (!t) return std::unexpected(std::move(t.error()));
      (i == 0 ? e.name : e.url) = std::move(*t);
      return {};
    }
    case 2: return text_into(e.group_id);
    case 3: return text_into(e.group);
    case 4: return text_into(e.default_branch);
    case 5: return text_into(e.description);
    case 6: {
      auto t = texts_or_null(v);
      if (!t) return std::unexpected(std::move(t.error()));
      e.tags = std::move(*t);
      return {};
    }
    case 7: return text_into(e.auth_ref);
    // Reached for index 8, local_path. A further key in the table would also land here unless it
    // gets its own case.
    default: return text_into(e.local_path);
  }
}

// An entry as an object with the keys above or as an array of the nine
// values in their order.
std::expected<ImportEntry, json_read::Error> entry_from_json(const Json& v) {
  ImportEntry e;
  if (v.is_object()) {
    for (std::size_t i = 0; i < kEntryFields; ++i) {
      auto it = v.find(kEntryKeys[i]);
      // Only name and url must be present; any other missing key leaves its field unset. Keys
      // outside the table are not looked at.
      if (it == v.end()) {
        if (i < 2) return std::unexpected(json_read::missing_field(kEntryKeys[i]));
        continue;
      }
      if (auto ok = read_field(e, i, *it); !ok) return std::unexpected(std::move(ok.error()));
    }
    return e;
  }
  if (v.is_array()) {
    // The array form has no keys to tell the values apart, so it must hold all nine, with null for
    // those left out.
    if (v.size() != kEntryFields)
      return std::unexpected("invalid length " + std::to_string(v.size()) +
                             ", expected struct ImportEntry with 9 elements");
    for (std::size_t i = 0; i < kEntryFields; ++i)
      if (auto ok = read_field(e, i, v[i]); !ok) return std::unexpected(std::move(ok.error()));
    return e;
  }
  return std::unexpected(json_read::invalid_type(v, "struct ImportEntry"));
}

// One malformed entry refuses the whole list, so nothing is imported from a request that is only
// partly readable.
std::expected<std::vector<ImportEntry>, json_read::Error> entries_from_json(const Json& v) {
  if (!v.is_array()) return std::unexpected(json_read::invalid_type(v, "a sequence"));
  std::vector<ImportEntry> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto entry = entry_from_json(e);
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.push_back(std::move(*entry));
  }
  return out;
}

// One import's work under the vault lock. A vault error stops the loop but
// keeps the counts, so what was written before it is still announced.
struct ImportRun {
  std::size_t created = 0;
  // Records that existed already and gained a folder; a new record with a folder counts only as
  // created.
  std::size_t linked = 0;
  std::size_t skipped = 0;
  // Kept apart from created because a group can be written and the record meant for it can still
  // fail; the change has to be announced all the same.
  bool groups_ensured = false;
  // Ids of the records that got a folder in this run, old and new, whose status is then read.
  std::vector<std::string> refresh;
  std::optional<vault::VaultError> error;
};

// What import_one needs to know of a record, found by its canonical address. The index grows
// during the run, so entries are also matched against those before them.
struct Indexed {
  std::string id;
  bool has_local = false;
};

// Creates or links the record of one entry; a vault error is returned.
vault::VaultResult<void> import_one(vault::Vault& v, const ImportEntry& entry, const std::optional<std::string>& local,
                                    std::unordered_map<std::string, Indexed>& index, ImportRun& run) {
  // A blank name or address skips the entry instead of failing the import. Otherwise the address
  // decides: a known one can only gain a folder, an unknown one becomes a new record.
  const std::string name(trim_white_space(entry.name));
  const std::string address(trim_white_space(entry.url));
  if (name.empty() || address.empty()) {
    ++run.skipped;
    return {};
  }
  const std::string form = url::canonical(address);
  if (auto found = index.find(form); found != index.end()) {
    // A folder already linked is never replaced, and without a folder there is nothing to add to a
    // known record.
    if (!local || found->second.has_local) {
      ++run.skipped;
      return {};
    }
    if (auto set = v.set_device_local(found->second.id, kLocalPath, *local); !set) return set;
    // Noted at once, so a second entry for the same repository in this import cannot overwrite the
    // folder just linked.
    found->second.has_local = true;
    run.refresh.push_back(found->second.id);
    ++run.linked;
    return {};
  }

  nlohmann::json body = nlohmann::json::object();
  body["name"] = name;
  body["url"] = address;
  // A given id wins over a group name. The name is turned into an id only if no id is left after
  // trimming.
  std::optional<std::string> group_id = trimmed(entry.group_id);
  if (!group_id)
    if (auto group = trimmed(entry.group)) {
      auto ensured = groups::ensure(v, groups::GroupKind::repo, *group);
      if (!ensured) return std::unexpected(ensured.error());
      // Set before the record is created, because that step can still fail and the group is
      // already ensured by then.
      run.groups_ensured = true;
      group_id = std::move(*ensured);
    }
  if (group_id) body["group_id"] = *group_id;
  if (auto b = trimmed(entry.default_branch)) body["default_branch"] = *b;
  if (auto d = trimmed(entry.description)) body["notes"] = *d;
  if (auto a = trimmed(entry.auth_ref)) body["auth_ref"] = *a;
  if (entry.tags && !entry.tags->empty()) body["tags"] = *entry.tags;
  auto created = v.create_item(vault::ItemType::GitRepo, body);
  if (!created) return std::unexpected(created.error());
  // Counted before the folder is linked: if linking fails, the record exists nonetheless and must
  // be announced.
  ++run.created;
  if (local) {
    if (auto set = v.set_device_local(created->id, kLocalPath, *local); !set) return set;
    run.refresh.push_back(created->id);
  }
  // Lets later entries find this record. For two entries with one address, a first without folder
  // and a second with one give created 1 and linked 1; if both bring a folder, created 1 and
  // skipped 1.
  index[form] = Indexed{created->id, local.has_value()};
  return {};
}

Json summary_json(const ImportRun& run) {
  Json o = Json::object();
  o["created"] = run.created;
  o["linked"] = run.linked;
  o["skipped"] = run.skipped;
  return o;
}

// Checks all folders, writes the entries in one visit to the vault, announces the changes and then
// reads the status of the newly linked folders.
Outcome repo_import(Ctx& ctx) {
  App& app = ctx.app;
  const auto& entries = ctx.args.get<std::vector<ImportEntry>>("entries");

  // Folders are prepared as the folder setting does, and every one must be
  // absolute before anything is written: a relative one would be resolved
  // against wherever the application happens to run.
  std::vector<std::optional<std::string>> locals;
  locals.reserve(entries.size());
  for (const auto& e : entries) {
    TypedFolder folder = e.local_path ? typed_folder(*e.local_path) : TypedFolder{};
    if (!folder.absolute) return std::unexpected(CmdError::make(code::bad_request, kNotAbsolute));
    // Exactly one element per entry, so locals[i] belongs to entries[i] in the loop below.
    locals.push_back(std::move(folder.path));
  }

  auto write = [&] {
    return with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<ImportRun> {
      auto list = load_repos(v);
      if (!list) return std::unexpected(list.error());
      std::unordered_map<std::string, Indexed> index;
      for (const auto& r : *list)
        if (!r.url.empty()) index[url::canonical(r.url)] = Indexed{r.id, r.local_path.has_value()};
      ImportRun run;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto ok = import_one(v, entries[i], locals[i], index, run); !ok) {
          // The error travels inside the run while with_vault succeeds. Returning it directly
          // would lose the counts needed to decide what to announce.
          run.error = ok.error();
          break;
        }
      }
      return run;
    });
  };
  auto run = write();
  if (!run) return std::unexpected(std::move(run.error()));

  if (run->error) {
    // Announce what was written before the failure, then answer it.
    if (run->created > 0 || run->groups_ensured) notify(app, kItemsChanged);
    // Wider than the test above because linking a folder writes only this device's value and no
    // item, yet the repository views still have to reload.
    if (run->created > 0 || run->linked > 0 || run->groups_ensured) app.emit("repos-changed", nullptr);
    return std::unexpected(from_vault(*run->error));
  }
  // groups_ensured need not be tested here: without an error, each ensured group was followed by a
  // created record.
  if (run->created > 0) notify(app, kItemsChanged);
  if (run->refresh.empty()) {
    app.emit("repos-changed", nullptr);
    return Reply(summary_json(*run));
  }
  auto load = [&] { return repos::repos(app); };
  // Read again, since the records created above and the paths just linked are not in the list used
  // for the index.
  auto list = load();
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<Repo> kept;
  for (auto& r : *list)
    if (std::find(run->refresh.begin(), run->refresh.end(), r.id) != run->refresh.end()) kept.push_back(std::move(r));
  auto refresh = [&] {
    refresh_status(app, kept);
    return true;
  };
  refresh();
  return Reply(summary_json(*run));
}

// ---- repo_scan and repo_inspect ---------------------------------------------

Json scan_hit(const gitops::ops::Inspect& seen, const std::vector<Repo>& list) {
  // Name and group come from the remote address if it can be parsed. Otherwise the folder's own
  // name serves and the group stays empty.
  std::string name;
  std::string group;
  std::optional<url::RemoteParts> parts;
  if (seen.remote_url) parts = url::parse(*seen.remote_url);
  if (parts) {
    name = std::string(parts->name());
    group = std::string(parts->owner());
  } else {
    // The inspected path is the folder's text with bad UTF-8 replaced, so
    // its last component is the folder's (a trailing "/" names none).
    const fs::path shown(seen.path);
    name = shown.has_filename() ? shown.filename().string() : shown.parent_path().filename().string();
  }
  const Repo* match = nullptr;
  if (seen.remote_url)
    for (const auto& r : list)
      if (!r.url.empty() && url::same_repo(r.url, *seen.remote_url)) {
        match = &r;
        break;
      }
  Json o = Json::object();
  o["path"] = seen.path;
  o["remote_url"] = opt_text(seen.remote_url);
  o["branch"] = opt_text(seen.branch);
  o["name"] = name;
  o["group"] = group;
  o["matched_id"] = match ? Json(match->id) : Json(nullptr);
  o["matched_name"] = match ? Json(match->name) : Json(nullptr);
  // Needs the same path text, not just the same repository. A second copy of a recorded repository
  // in another folder has matched_id set and linked false.
  o["linked"] = match != nullptr && match->local_path && *match->local_path == seen.path;
  return o;
}

// Finds the repositories below a folder and reports how each relates to the records. It only
// reads; linking or creating is left to repo_import.
Outcome repo_scan(Ctx& ctx) {
  App& app = ctx.app;
  const auto& root_arg = ctx.args.get<std::string>("root");
  auto check = [&] { return ensure_git(app); };
  if (auto ok = check(); !ok) return std::unexpected(std::move(ok.error()));
  const fs::path root = expand(root_arg);
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    return std::unexpected(CmdError::make(code::bad_request, std::string(kNoFolder) + root.string()));
  auto load = [&] { return repos::repos(app); };
  auto list = load();
  if (!list) return std::unexpected(std::move(list.error()));

  auto walk = [&] {
    // The search gives plain folders first; inspecting them is spread over worker threads, and
    // each result becomes a row together with its path as sort key.
    const std::vector<fs::path> found = gitops::ops::scan(root, kScanDepth);
    std::vector<std::pair<std::string, Json>> hits;
    hits.reserve(found.size());
    gitops::parallel::run_parallel(
        found, kInspectWorkers, [](const fs::path& folder) { return gitops::ops::inspect(folder); },
        [&](std::size_t, gitops::ops::Inspect seen) {
          std::string key = seen.path;
          hits.emplace_back(std::move(key), scan_hit(seen, *list));
        });
    // Byte order of the path texts; arrival order does not matter.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::array();
    for (auto& h : hits) out.push_back(std::move(h.second));
    return out;
  };
  Json hits = walk();
  return Reply(std::move(hits));
}

// Looks at a single folder without comparing it with the records. The result arrives as JSON text
// and is parsed into the reply's type.
Outcome repo_inspect(Ctx& ctx) {
  App& app = ctx.app;
  const auto& path = ctx.args.get<std::string>("path");
  auto check = [&] { return ensure_git(app); };
  if (auto ok = check(); !ok) return std::unexpected(std::move(ok.error()));
  const fs::path folder = expand(path);
  auto look = [&] { return Json::parse(gitops::ops::inspect(folder).to_json()); };
  Json seen = look();
  return Reply(std::move(seen));
}

}  // namespace

// entries_from_json checks and converts the import list before repo_import runs, so the handler
// receives typed entries.
void add_repo_discovery_commands(CommandTable& table) {
  table.add_blocking("repo_remote_list", {arg::text("credentialId")}, repo_remote_list);
  table.add_blocking("repo_import", {arg::record<std::vector<ImportEntry>>("entries", entries_from_json)}, repo_import);
  table.add_blocking("repo_scan", {arg::text("root")}, repo_scan);
  table.add_blocking("repo_inspect", {arg::text("path")}, repo_inspect);
}

}  // namespace zq::app
