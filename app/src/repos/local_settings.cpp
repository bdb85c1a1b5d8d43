// repo_pick_folder, repo_group_set_dir and repo_set_local: the folder dialog
// and the values of repositories and their groups that belong to this device
// only (device-local values; no synchronised body changes).

#include <zq/app/app.hpp>
#include <zq/app/dialogs.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/groups.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/repo_sources.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/vault.hpp>

#include "typed_folder.hpp"

namespace zq::app {
namespace {

using namespace repos;

// Serves three commands: choosing a folder in a dialog, setting a group's clone folder, and
// changing a repository's path, auto-pull and hidden values on this device. Both setters reject a
// folder that is not absolute before they open the vault, then write inside one with_vault call
// and emit repos-changed. repo_set_local also brings the hub in line: a path argument clears what
// was seen of the old folder, the records are loaded again, and the repository is probed before
// the reply.
constexpr std::string_view kPickTitle = "选择文件夹";
constexpr std::string_view kDirNotAbsolute = "目录必须是绝对路径";
constexpr std::string_view kLocalNotAbsolute = "本地路径必须是绝对路径";

Outcome repo_pick_folder(Ctx& ctx) {
  const auto* title = ctx.args.opt<std::string>("title");
  const auto* start = ctx.args.opt<std::string>("start");
  PickRequest request;
  request.title = title ? *title : std::string(kPickTitle);  // an empty title stays empty
  request.folders = true;
  request.multiple = false;
  request.parent = std::string(kMainLabel);
  if (start) {
    // expand() turns "~/code" into the code folder under home() and blank text into an empty path.
    // A start that is not an existing directory is left out of the request, and the error_code
    // overload keeps a failed lookup from throwing.
    const fs::path folder = expand(*start);
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(folder, ec)) request.start = folder.string();
  }
  Dialogs& dialogs = ctx.app.require<Dialogs>();
  auto ask = [&] { return dialogs.pick(request); };
  std::vector<std::string> chosen = ask();
  // Cancelled, or a choice that is no folder path of this machine.
  if (chosen.empty() || !fs::path(chosen.front()).is_absolute()) return Reply(nullptr);
  return Reply(Json(chosen.front()));
}

Outcome repo_group_set_dir(Ctx& ctx) {
  App& app = ctx.app;
  const auto& id = ctx.args.get<std::string>("id");
  const auto* dir = ctx.args.opt<std::string>("dir");
  // Without dir the default TypedFolder passes the check below and its path is still written,
  // unlike localPath in repo_set_local, where a missing argument leaves the stored value alone.
  const TypedFolder folder = dir ? typed_folder(*dir) : TypedFolder{};
  if (!folder.absolute) return std::unexpected(CmdError::make(code::bad_request, kDirNotAbsolute));
  auto store = [&] {
    return with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<void> {
      auto listed = groups::load(v, groups::GroupKind::repo);
      if (!listed) return std::unexpected(listed.error());
      // The id must belong to a repository group; otherwise the value would be stored under an id
      // that load_groups does not read.
      const bool known = std::any_of(listed->begin(), listed->end(), [&](const groups::Group& g) { return g.id == id; });
      if (!known) return std::unexpected(vault::VaultError::NotFound());
      return v.set_device_local(id, kCloneDir, folder.path);
    });
  };
  if (auto stored = store(); !stored) return std::unexpected(std::move(stored.error()));
  app.emit("repos-changed", nullptr);
  return Reply(nullptr);
}

Outcome repo_set_local(Ctx& ctx) {
  App& app = ctx.app;
  const auto& id = ctx.args.get<std::string>("id");
  const auto* local_arg = ctx.args.opt<std::string>("localPath");
  const auto* auto_pull = ctx.args.opt<bool>("autoPull");
  const auto* hidden = ctx.args.opt<bool>("hidden");
  const TypedFolder folder = local_arg ? typed_folder(*local_arg) : TypedFolder{};
  if (!folder.absolute) return std::unexpected(CmdError::make(code::bad_request, kLocalNotAbsolute));

  // In this order, stopping at the first failure; earlier writes stay.
  auto store = [&] {
    return with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<void> {
      // Looked up first so that an unknown id fails before anything is written.
      if (auto item = v.get_item(id); !item) return std::unexpected(item.error());
      if (local_arg)
        if (auto set = v.set_device_local(id, kLocalPath, folder.path); !set) return set;
      // Off has to be stored as "0": load_repos treats every other value, including none, as on.
      if (auto_pull)
        if (auto set = v.set_device_local(id, kAutoPull, std::string(*auto_pull ? "1" : "0")); !set) return set;
      if (hidden) {
        // Visible is passed as no value, because load_repos hides a repository only when it reads
        // exactly "1".
        const std::optional<std::string> value = *hidden ? std::optional<std::string>("1") : std::nullopt;
        if (auto set = v.set_device_local(id, kHidden, value); !set) return set;
      }
      return {};
    });
  };
  if (auto stored = store(); !stored) return std::unexpected(std::move(stored.error()));

  if (local_arg) {
    // What was seen of the old folder says nothing about the new one.
    hub(app).with_state([&](HubState& s) {
      // Creates the entry if the repository had none. last_op and running are kept, as they do not
      // describe the folder's contents.
      Live& live = s.live[id];
      live.status.reset();
      live.state.reset();
      live.error.reset();
      live.checked_at.reset();
    });
    // Tracked secret files follow the repository's folder.
    if (auto* secrets = app.registry().get<SecretHook>()) secrets->poke();
  }

  auto load = [&] { return repos::repos(app); };
  // Must come after the writes and before refresh_tray: repos() rebuilds the hidden set that the
  // tray's count uses. An error here is returned although the new values are already stored.
  auto list = load();
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<Repo> kept;
  // Narrows the list to this repository, so the others are not probed again.
  for (auto& r : *list)
    if (r.id == id) kept.push_back(std::move(r));
  if (hidden) {
    // Hidden repositories leave the menu bar's count of updates.
    app.emit("repos-changed", nullptr);
    hub(app).refresh_tray(app);
  }
  auto refresh = [&] {
    // If the repository now has no local path, refresh_status finds no folder to probe; the fields
    // cleared above stay empty, and repos-changed is still emitted.
    refresh_status(app, kept);
    return true;
  };
  refresh();
  return Reply(nullptr);
}

}  // namespace

// The argument names and types declared here must match what the handlers read from ctx.args, and
// an argument read with opt() there is marked opt() here.
void add_repo_local_commands(CommandTable& table) {
  table.add_blocking("repo_pick_folder", {arg::text("title").opt(), arg::text("start").opt()}, repo_pick_folder);
  table.add_blocking("repo_group_set_dir", {arg::text("id"), arg::text("dir").opt()}, repo_group_set_dir);
  table.add_blocking("repo_set_local",
                     {arg::text("id"), arg::text("localPath").opt(), arg::boolean("autoPull").opt(),
                      arg::boolean("hidden").opt()},
                     repo_set_local);
}

}  // namespace zq::app
