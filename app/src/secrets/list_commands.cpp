// secret_track, secret_scan and secret_list: turning work-tree files into
// tracked secrets, finding candidates, and the tracked files with their
// drift states. No reply carries file contents.

#include <algorithm>
#include <set>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/secrets.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/unicode.hpp>
#include <zq/gitops/untracked.hpp>

namespace zq::app {
namespace {

using namespace secrets;

// Only path and scope are required in a request. exclude stays false unless given; true makes
// track_one write a local exclude rule before its ignore check.
struct TrackEntry {
  std::string path;
  Scope scope = Scope::all;
  bool exclude = false;
};

// Accepts an entry as an object or as an array in the order path, scope, exclude:
// {"path":"a.env","scope":"all"} and ["a.env","all"] give the same result. The three lambdas fill
// e and serve both forms, which keeps their type checks and error texts identical. Other object
// keys are ignored.
std::expected<TrackEntry, std::string> entry_from_json(const Json& v) {
  TrackEntry e;
  auto read_path = [&](const Json& p) -> std::expected<void, std::string> {
    if (!p.is_string()) return std::unexpected("invalid type: " + p.dump() + ", expected a string");
    e.path = p.get<std::string>();
    return {};
  };
  auto read_scope = [&](const Json& s) -> std::expected<void, std::string> {
    auto scope = scope_from_json(s);
    if (!scope) return std::unexpected(scope.error());
    e.scope = *scope;
    return {};
  };
  auto read_exclude = [&](const Json& x) -> std::expected<void, std::string> {
    // An explicit null means the same as leaving exclude out: the default false stays.
    if (x.is_null()) return {};
    if (!x.is_boolean()) return std::unexpected("invalid type: " + x.dump() + ", expected a boolean");
    e.exclude = x.get<bool>();
    return {};
  };
  if (v.is_object()) {
    auto p = v.find("path");
    // Both required keys are looked up before either value is read, so a missing scope is reported
    // even when path has the wrong type.
    if (p == v.end()) return std::unexpected(std::string("missing field `path`"));
    auto s = v.find("scope");
    if (s == v.end()) return std::unexpected(std::string("missing field `scope`"));
    if (auto r = read_path(*p); !r) return std::unexpected(r.error());
    if (auto r = read_scope(*s); !r) return std::unexpected(r.error());
    if (auto x = v.find("exclude"); x != v.end())
      if (auto r = read_exclude(*x); !r) return std::unexpected(r.error());
    return e;
  }
  if (v.is_array()) {
    if (v.size() < 2 || v.size() > 3)
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected 2 or 3 elements");
    if (auto r = read_path(v[0]); !r) return std::unexpected(r.error());
    if (auto r = read_scope(v[1]); !r) return std::unexpected(r.error());
    if (v.size() == 3)
      if (auto r = read_exclude(v[2]); !r) return std::unexpected(r.error());
    return e;
  }
  return std::unexpected("invalid type: " + v.dump() + ", expected a track entry");
}

// One malformed entry rejects the whole list, unlike a well-formed entry that cannot be tracked,
// which secret_track reports by path. An empty array is accepted and gives an empty list.
std::expected<std::vector<TrackEntry>, std::string> entries_from_json(const Json& v) {
  if (!v.is_array()) return std::unexpected("invalid type: " + v.dump() + ", expected a sequence");
  std::vector<TrackEntry> out;
  for (const auto& e : v) {
    auto entry = entry_from_json(e);
    if (!entry) return std::unexpected(entry.error());
    out.push_back(std::move(*entry));
  }
  return out;
}

// Lets "a\b.env" and " a/b.env " compare equal in secret_track's duplicate check, and gives the
// stored path forward slashes.
std::string normalise(std::string_view path) {
  std::string p(core::trim_white_space(path));
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// Each entry is tracked on its own: a failure goes into the failed list and the loop carries on,
// so one reply can hold both added and failed files. An error from repo_root or from the snapshot
// fails the whole command.
Outcome secret_track(Ctx& ctx) {
  App& app = ctx.app;
  const auto& repo_id = ctx.args.get<std::string>("repoId");
  const auto& entries = ctx.args.get<std::vector<TrackEntry>>("entries");
  auto root = repo_root(app, repo_id);
  if (!root) return std::unexpected(std::move(root.error()));

  std::uint64_t added = 0;
  Json failed = Json::array();
  {
    // Held from the snapshot to the last track_one, so other holders of this lock, such as
    // resolve, cannot run between the duplicate check and the creation of a record.
    std::lock_guard pass(hub(app).pass_lock());
    auto snap = snapshot(app, repo_id);
    if (!snap) return std::unexpected(std::move(snap.error()));
    // Grows as entries succeed: a path listed twice in one request is added the first time and
    // reported as already tracked the second time.
    std::set<std::string> tracked;
    for (const auto& w : snap->works) tracked.insert(w.secret.path);
    for (const auto& entry : entries) {
      const std::string path = normalise(entry.path);
      auto fail = [&](std::string message) {
        Json f = Json::object();
        f["path"] = path;
        f["message"] = std::move(message);
        failed.push_back(std::move(f));
      };
      if (tracked.contains(path)) {
        fail("已经在跟踪");
        continue;
      }
      auto done = track_one(app, repo_id, *root, path, entry.scope, entry.exclude);
      // A record whose base could not be stored still exists: the next pass
      // sets its base, so it counts as added.
      if (done || done.error().created) {
        ++added;
        tracked.insert(path);
      } else {
        fail(done.error().message);
      }
    }
  }
  // Done after the block holding the pass lock has ended. A request in which every entry failed
  // announces no change.
  if (added > 0) {
    notify(app, kItemsChanged);
    app.emit(kSecretsChanged, nullptr);
    hub(app).poke();
  }
  Json out = Json::object();
  out["added"] = added;
  out["failed"] = std::move(failed);
  return Reply(std::move(out));
}

// Joins the candidates found in the work tree with the secrets already recorded for the
// repository. Nothing gets tracked here.
Outcome secret_scan(Ctx& ctx) {
  App& app = ctx.app;
  const auto& repo_id = ctx.args.get<std::string>("repoId");
  auto root = repo_root(app, repo_id);
  if (!root) return std::unexpected(std::move(root.error()));
  std::vector<std::string> patterns;
  {
    // The patterns are copied so that the settings mutex is not held during the snapshot and the
    // search of the work tree.
    std::lock_guard lock(app.state().settings_mutex);
    patterns = app.state().settings.secret_patterns;
  }
  auto snap = snapshot(app, repo_id);
  if (!snap) return std::unexpected(std::move(snap.error()));
  std::map<std::string, std::string> by_path;
  for (const auto& w : snap->works) by_path[w.secret.path] = w.secret.id;
  auto found = gitops::untracked::find_candidates(*root, patterns);
  if (!found) return std::unexpected(git_err(found.error()));
  Json rows = Json::array();
  for (const auto& c : *found) {
    Json r = Json::object();
    r["path"] = c.path;
    r["size"] = c.size;
    r["ignored"] = c.ignored;
    // A file of exactly kMaxBytes is still within the limit.
    r["too_large"] = c.size > kMaxBytes;
    auto it = by_path.find(c.path);
    r["tracked_id"] = it == by_path.end() ? Json(nullptr) : Json(it->second);
    // ".env.local" suggests device and ".env" suggests all, following default_scope.
    r["suggested_scope"] = std::string(name(default_scope(c.path) ? Scope::device : Scope::all));
    rows.push_back(std::move(r));
  }
  return Reply(std::move(rows));
}

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Outcome secret_list(Ctx& ctx) {
  App& app = ctx.app;
  std::optional<std::string> repo_id;
  if (const auto* r = ctx.args.opt<std::string>("repoId")) repo_id = *r;
  auto snap = snapshot(app, repo_id);
  if (!snap) return std::unexpected(std::move(snap.error()));
  Json rows = Json::array();
  hub(app).with_live([&](std::map<std::string, Live>& live) {
    for (const auto& w : snap->works) {
      const Secret& s = w.secret;
      Json r = Json::object();
      r["id"] = s.id;
      r["repo_id"] = s.repo_id;
      r["path"] = s.path;
      r["scope"] = std::string(name(s.scope));
      // Without an owner id this is false even on the machine that tracked the file, since
      // track_one writes an owner for device scope only.
      r["mine"] = s.owner_install_id.has_value() && *s.owner_install_id == snap->install_id;
      r["owner_name"] = opt_text(s.owner_name);
      r["edited_on"] = opt_text(s.edited_on);
      r["notes"] = opt_text(s.notes);
      // Counts decoded bytes, not the longer base64 text held in the item. The same goes for the
      // conflict size below.
      r["size"] = static_cast<std::uint64_t>(s.content.size());
      r["updated_at"] = s.updated_at;
      if (s.conflict) {
        Json c = Json::object();
        c["edited_on"] = opt_text(s.conflict->edited_on);
        c["at"] = s.conflict->at ? Json(*s.conflict->at) : Json(nullptr);
        c["size"] = static_cast<std::uint64_t>(s.conflict->content.size());
        r["conflict"] = std::move(c);
      } else {
        r["conflict"] = nullptr;
      }
      // Drift is not computed here: it is read from the hub's live map, keyed by secret id. A
      // secret with no entry there gets null for both state and checked_at.
      auto it = live.find(s.id);
      r["state"] = it == live.end() ? Json(nullptr) : it->second.state.to_json();
      r["checked_at"] = it == live.end() ? Json(nullptr) : Json(it->second.at);
      rows.push_back(std::move(r));
    }
  });
  return Reply(std::move(rows));
}

}  // namespace

// Names and types here must match what the handlers request from ctx.args: entries_from_json
// yields the vector secret_track fetches, and repoId is optional only for secret_list, which reads
// it through opt.
void add_secret_file_commands(CommandTable& table) {
  table.add_sync_vault("secret_track",
                       {arg::text("repoId"), arg::record<std::vector<TrackEntry>>("entries", entries_from_json)},
                       secret_track);
  table.add_sync_vault("secret_scan", {arg::text("repoId")}, secret_scan);
  table.add_sync_vault("secret_list", {arg::text("repoId").opt()}, secret_list);
}

}  // namespace zq::app
