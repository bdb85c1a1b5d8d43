// repo_list, repo_run, repo_refresh and repo_open: the repository views'
// snapshot, a batch of clones, pulls or fetches, a status refresh, and
// opening a clone in the terminal, the editor or the file manager.

#include <zq/app/app.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/open.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/white_space.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/vault.hpp>
#include <zq/gitops/url.hpp>

namespace zq::app {
namespace {

using namespace repos;

// An absent value becomes an explicit null, so the key is still present in the row.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// live is null when the hub knows nothing of the repository yet; an empty Live then takes its
// place. It works on a copy, so the corrections below do not reach the hub.
Json repo_row(const Repo& r, const Live* live, const fs::path& root) {
  Json o = Json::object();
  o["id"] = r.id;
  o["name"] = r.name;
  o["url"] = r.url;
  o["group_id"] = r.group ? Json(r.group->id) : Json(nullptr);
  o["group"] = r.group ? r.group->name : std::string();
  o["default_branch"] = opt_text(r.default_branch);
  o["tags"] = r.tags;
  o["auth_ref"] = opt_text(r.auth_ref);
  o["notes"] = opt_text(r.notes);
  o["updated_at"] = r.updated_at;
  o["local_path"] = opt_text(r.local_path);
  o["auto_pull"] = r.auto_pull;
  o["hidden"] = r.hidden;
  Live shown = live ? *live : Live{};
  if (r.local_path) {
    o["clone_target"] = nullptr;
    // Fills the gap until a probe has run, so a recorded clone shows a state from the first
    // listing on.
    if (!shown.state) shown.state = gitops::ops::local_state(*r.local_path);  // a folder check, no git
  } else {
    auto target = clone_target(root, r);
    o["clone_target"] = target ? Json(target->string()) : Json(nullptr);
    // Status, state and error describe a folder. Without a recorded path they could only be left
    // over from an earlier clone, so they are not shown; the rest of the live entry is.
    shown.status.reset();
    shown.state.reset();
    shown.error.reset();
  }
  put_live(o, shown);
  return o;
}

// The group's own folder wins, otherwise one is derived from the root and the group's name. The
// count goes by group id and includes hidden repositories.
Json group_row(const RepoGroup& g, const fs::path& root, const std::vector<Repo>& list) {
  Json o = Json::object();
  o["id"] = g.id;
  o["name"] = g.name;
  o["dir"] = opt_text(g.clone_dir);
  o["effective_dir"] = g.clone_dir ? *g.clone_dir : gitops::url::group_dir(root, g.name).string();
  o["count"] = std::count_if(list.begin(), list.end(), [&](const Repo& r) { return r.group && r.group->id == g.id; });
  return o;
}

// Collects the list, the groups, git's version and the hub's state into one reply. A failure to
// read the list or the groups fails the command, but missing git does not: the views still get
// their rows, with the reason in git_error.
Outcome repo_list(Ctx& ctx) {
  App& app = ctx.app;
  auto load = [&] { return repos::repos(app); };
  auto list = load();
  if (!list) return std::unexpected(std::move(list.error()));
  const fs::path root = effective_root(app);
  auto read_groups = [&] { return with_vault(app.state(), [](vault::Vault& v) { return load_groups(v); }); };
  auto groups = read_groups();
  if (!groups) return std::unexpected(std::move(groups.error()));
  Json group_rows = Json::array();
  for (const auto& g : *groups) group_rows.push_back(group_row(g, root, *list));

  auto check = [&] { return git_version(app); };
  auto version = check();

  Json rows = Json::array();
  std::optional<std::int64_t> last_fetch_at;
  std::optional<BatchProgress> batch;
  // Rows, last fetch time and batch are read in a single with_state call, so they describe the
  // same moment and a row cannot contradict the progress beside it.
  hub(app).with_state([&](HubState& s) {
    // Drops the live entries of repositories that are no longer listed. One still running is kept,
    // because its batch will come back to clear the mark; a later listing removes it.
    std::erase_if(s.live, [&](const auto& entry) {
      if (entry.second.running) return false;
      return std::none_of(list->begin(), list->end(), [&](const Repo& r) { return r.id == entry.first; });
    });
    for (const auto& r : *list) {
      auto it = s.live.find(r.id);
      rows.push_back(repo_row(r, it == s.live.end() ? nullptr : &it->second, root));
    }
    last_fetch_at = s.last_fetch_at;
    batch = s.batch;
  });

  Json out = Json::object();
  out["repos"] = std::move(rows);
  out["groups"] = std::move(group_rows);
  out["git_version"] = version ? Json(*version) : Json(nullptr);
  out["git_error"] = version ? Json(nullptr) : Json(version.error().message());
  out["last_fetch_at"] = last_fetch_at ? Json(*last_fetch_at) : Json(nullptr);
  out["root"] = root.string();
  out["home"] = home().string();
  out["batch"] = batch ? batch->to_json() : Json(nullptr);
  return Reply(std::move(out));
}

// Waits for the whole batch and answers with its counts. A repository that fails raises "failed"
// in the reply; the command itself fails only when the batch could not be started.
Outcome repo_run(Ctx& ctx) {
  App& app = ctx.app;
  const Op op = ctx.args.get<Op>("op");
  const auto* ids = ctx.args.opt<std::vector<std::string>>("ids");
  const auto* root_arg = ctx.args.opt<std::string>("root");

  auto check = [&] { return ensure_git(app); };
  if (auto ok = check(); !ok) return std::unexpected(std::move(ok.error()));

  // A blank root counts as not given and leaves the setting as it is.
  if (root_arg != nullptr && !trim_white_space(*root_arg).empty()) {
    const fs::path expanded = expand(*root_arg);
    // Checked before saving, so a relative root changes nothing. An accepted root is stored in the
    // settings and so also applies to later runs. That must happen before effective_root is read
    // below.
    if (!expanded.is_absolute()) return std::unexpected(CmdError::make(code::bad_request, "根目录必须是绝对路径"));
    auto save = [&] {
      return update_settings(app.state(), [&](Settings& s) { s.repo_root = expanded.string(); });
    };
    if (auto saved = save(); !saved) return std::unexpected(std::move(saved.error()));
  }

  auto load = [&] { return repos::repos(app); };
  auto list = load();
  if (!list) return std::unexpected(std::move(list.error()));
  const auto chosen = select(*list, op, ids);
  const fs::path root = effective_root(app);

  // Jobs are built inside with_vault but run after it has returned, because run_batch enters
  // with_vault itself to record the path of each finished clone.
  auto batch = [&]() -> CmdResult<BatchSummary> {
    auto built = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<Jobs> {
      return make_jobs(v, chosen, op, root);
    });
    if (!built) return std::unexpected(std::move(built.error()));
    return run_batch(app, op, std::move(built->jobs), built->decided, false);
  };
  auto summary = batch();
  if (!summary) return std::unexpected(std::move(summary.error()));
  return Reply(summary->to_json());
}

// Without ids the whole list is refreshed, hidden repositories included; ids that are not in the
// list are ignored.
Outcome repo_refresh(Ctx& ctx) {
  App& app = ctx.app;
  const auto* ids = ctx.args.opt<std::vector<std::string>>("ids");
  auto check = [&] { return ensure_git(app); };
  if (auto ok = check(); !ok) return std::unexpected(std::move(ok.error()));
  auto load = [&] { return repos::repos(app); };
  auto list = load();
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<Repo> kept;
  for (auto& r : *list)
    if (ids == nullptr || std::find(ids->begin(), ids->end(), r.id) != ids->end()) kept.push_back(std::move(r));
  if (auto* secrets = app.registry().get<SecretHook>()) secrets->poke();
  auto refresh = [&] {
    refresh_status(app, kept);
    return true;
  };
  refresh();
  return Reply(nullptr);
}

// Opens the folder recorded for this device. Two failures are kept apart by their codes: no path
// recorded means not cloned, a recorded path that is no longer a directory means missing.
Outcome repo_open(Ctx& ctx) {
  App& app = ctx.app;
  const auto& id = ctx.args.get<std::string>("id");
  const auto target = ctx.args.get<Target>("target");
  auto read = [&] {
    return with_vault(app.state(), [&](vault::Vault& v) { return v.device_local(id, kLocalPath); });
  };
  auto path = read();
  if (!path) return std::unexpected(std::move(path.error()));
  if (!*path || (*path)->empty())
    return std::unexpected(CmdError::make(code::not_cloned, "本机还没有 clone 这个仓库"));
  const std::string folder = **path;
  std::error_code ec;
  // The overload with an error code returns false for a path that cannot be examined, where the
  // other would throw.
  if (!fs::is_directory(folder, ec))
    return std::unexpected(CmdError::make(code::missing, "本地路径不存在：" + folder));
  // Hidden only after the checks have passed, so their errors leave the panel open. The host may
  // be unregistered, hence the null test.
  if (auto* windows = app.registry().get<WindowHost>()) windows->hide_panel();
  auto opening = [&] { return open::open(app.require<Opener>(), target, folder); };
  if (auto opened = opening(); !opened)
    return std::unexpected(CmdError::make(code::open_failed, opened.error()));
  return Reply(nullptr);
}

}  // namespace

// The types declared here must match those the handlers ask for, such as Op for "op" and Target
// for "target". Arguments marked opt() reach the handler as null pointers when left out.
void add_repo_commands(CommandTable& table) {
  table.add_blocking("repo_list", {}, repo_list);
  table.add_blocking("repo_run",
                     {arg::record<Op>("op", op_from_json), arg::texts("ids").opt(), arg::text("root").opt()},
                     repo_run);
  table.add_blocking("repo_refresh", {arg::texts("ids").opt()}, repo_refresh);
  table.add_blocking("repo_open", {arg::text("id"), arg::record<Target>("target", open::target_from_json)}, repo_open);
}

}  // namespace zq::app
