// The SSH page's commands: key group, SSH mode, agent information, set-up,
// restart and the locked-state cache switch.

#include <zq/app/agent.hpp>
#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/ssh_files.hpp>
#include <zq/app/ssh_setup.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_access.hpp>

namespace zq::app {
namespace {

// The view the page gets of one offered key: its id, name and fingerprint, whether it came from
// the current group, and under "confirm" the entry's require_confirm flag.
Json offered_view(const sshkeys::KeyEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["name"] = e.name;
  j["fingerprint"] = e.fingerprint;
  j["from_group"] = e.from_group;
  j["confirm"] = e.require_confirm;
  return j;
}

// A null, missing or empty "id" leaves the optional unset, which clears the current group. A value
// of another type, such as 5, is refused here before the settings are touched.
Outcome ssh_set_group(Ctx& ctx) {
  std::optional<std::string> id;
  if (const Json* v = ctx.args.opt<Json>("id"); v != nullptr && v->is_string() && !v->get<std::string>().empty())
    id = v->get<std::string>();
  else if (v != nullptr && !v->is_null() && !v->is_string())
    return std::unexpected(CmdError::make(code::bad_request, "invalid type: expected a string or null"));
  auto set = agent::set_current_group(ctx.app, std::move(id));
  if (!set) return std::unexpected(std::move(set.error()));
  return Reply(nullptr);
}

// Steps that may refuse the switch come first: writing the ssh configuration, then saving the
// mode. After the save no step returns an error any more; what goes wrong is collected in
// `problems` and sent as the reply, so an empty array means a clean switch.
Outcome ssh_set_mode(Ctx& ctx) {
  App& app = ctx.app;
  const SshMode next = ctx.args.get<SshMode>("mode");
  const SshMode old = settings_snapshot(app.state()).ssh_mode;
  // Choosing the mode already in force does no work at all, so it does not repair a lost block;
  // ssh_agent_setup writes one without a change of mode.
  if (next == old) return Reply(Json::array());
  // Done before the save, so that a configuration that cannot be written leaves the old mode
  // standing.
  if (next == SshMode::agent) {
    CmdResult<void> setup;
    setup = agent::apply_setup(app);
    if (!setup) return std::unexpected(std::move(setup.error()));
  }
  auto saved = update_settings(app.state(), [next](Settings& s) { s.ssh_mode = next; });
  if (!saved) return std::unexpected(std::move(saved.error()));
  auto hub = app.registry().shared<agent::AgentHub>();
  if (next == SshMode::agent) {
    if (hub) {
      hub->start();
      hub->refresh_cache_soon();
    }
  } else if (hub) {
    hub->stop();
    hub->wipe_cache();
  }
  Json problems = Json::array();
  auto files = app.registry().shared<ssh_files::FilesHub>();
  // The assignment to `problems` replaces the array, so it has to come before the remove_setup
  // step, which appends. Only one of the two runs in a call, as each asks for a different old
  // mode.
  if (old == SshMode::files && files) {
    std::vector<std::string> found;
    found = files->cleanup();
    problems = found;
  }
  if (next == SshMode::files && files) files->poke();
  // Out of agent mode our IdentityAgent block goes; the switch stands even
  // when the file cannot be rewritten, and the page is told why.
  if (old == SshMode::agent)
    if (auto removed = agent::remove_setup(app); !removed) problems.push_back(removed.error().message);
  // Emitted last, so a listener that asks for the state again finds the mode, hub and
  // configuration already changed.
  app.emit(kAgentChanged, nullptr);
  return Reply(std::move(problems));
}

// Gathers the page's state and fails for none of its parts: without a hub the status keeps its
// defaults and the recent list stays empty.
Outcome ssh_agent_info(Ctx& ctx) {
  App& app = ctx.app;
  const Settings settings = settings_snapshot(app.state());
  auto hub = app.registry().shared<agent::AgentHub>();
  agent::AgentHub::Status status;
  std::vector<agent::Usage> recent;
  if (hub) {
    status = hub->status();
    recent = hub->recent();
  }
  Json offered = Json::array();
  Json group = nullptr;
  // An error here is not passed on; the page then sees no offered keys and a null group.
  if (auto o = sshkeys::offered(app)) {
    for (const auto& e : o->keys) offered.push_back(offered_view(e));
    if (o->group) group = Json::object({{"id", o->group->id}, {"name", o->group->name}});
  }
  agent::Setup setup;
  Json files = nullptr;
  Json cache = nullptr;
  auto files_hub = app.registry().shared<ssh_files::FilesHub>();
  setup = agent::setup_state(app);
  if (settings.ssh_mode == SshMode::files && files_hub) files = files_hub->info();
  // The cache view is filled in only while agent mode and the persist switch are both on;
  // otherwise it stays null.
  if (settings.ssh_agent_persist && settings.ssh_mode == SshMode::agent && hub) {
    hub->cached();
    if (auto view = hub->cache_view()) cache = view->to_json();
  }
  Json j = Json::object();
  j["mode"] = settings::to_string(settings.ssh_mode);
  j["running"] = status.running;
  j["error"] = status.error ? Json(*status.error) : Json(nullptr);
  j["service_conflict"] = status.service_conflict;
  j["endpoint"] = agent::endpoint(app).string();
  j["platform"] = "unix";
  j["setup"] = setup.to_json();
  j["group"] = std::move(group);
  // Must be read before `offered` is moved into the reply on the next line. Five keys give false,
  // six give true.
  j["too_many"] = offered.size() >= 6;
  j["offered"] = std::move(offered);
  Json usage = Json::array();
  for (const auto& u : recent) usage.push_back(u.to_json());
  j["recent"] = std::move(usage);
  j["persist"] = settings.ssh_agent_persist;
  j["cache"] = std::move(cache);
  j["files"] = std::move(files);
  return Reply(std::move(j));
}

// Runs in whatever mode is set. apply_setup leaves the file alone when it already points at the
// socket and holds no old-form block, and the event goes out in that case too.
Outcome ssh_agent_setup(Ctx& ctx) {
  App& app = ctx.app;
  CmdResult<void> setup;
  setup = agent::apply_setup(app);
  if (!setup) return std::unexpected(std::move(setup.error()));
  app.emit(kAgentChanged, nullptr);
  return Reply(nullptr);
}

// The reply is null whether or not the agent came up again; ssh_agent_info reports that in
// "running" and "error".
Outcome ssh_agent_restart(Ctx& ctx) {
  App& app = ctx.app;
  if (auto hub = app.registry().shared<agent::AgentHub>()) {
    hub->stop();
    hub->start();
  }
  return Reply(nullptr);
}

// The switch is saved before the cache is touched, so a failed save leaves the cache as it was.
Outcome ssh_agent_persist(Ctx& ctx) {
  App& app = ctx.app;
  const bool enabled = ctx.args.get<bool>("enabled");
  auto saved = update_settings(app.state(), [enabled](Settings& s) { s.ssh_agent_persist = enabled; });
  if (!saved) return std::unexpected(std::move(saved.error()));
  auto hub = app.registry().shared<agent::AgentHub>();
  if (hub) {
    if (enabled)
      hub->refresh_cache_soon();
    else
      hub->wipe_cache();
  }
  app.emit(kAgentChanged, nullptr);
  return Reply(nullptr);
}

}  // namespace

namespace agent {

// Stores the id as given, without looking the group up. The hooks run only after the save, since
// they act on the new group, and one that is not registered is passed over.
CmdResult<void> set_current_group(App& app, std::optional<std::string> id) {
  auto saved = update_settings(app.state(), [&id](Settings& s) { s.ssh_key_group = std::move(id); });
  if (!saved) return std::unexpected(std::move(saved.error()));
  auto& reg = app.registry();
  if (auto* tray = reg.get<TrayHook>()) tray->refresh();
  if (auto* files = reg.get<FilesHook>()) files->poke();
  if (auto* hook = reg.get<AgentHook>()) hook->refresh_cache_soon();
  app.emit(kAgentChanged, nullptr);
  return {};
}

}  // namespace agent

// "mode" and "enabled" are declared with their types, while "id" is taken as any JSON so that
// ssh_set_group can tell null, empty and wrongly typed values apart.
void add_ssh_agent_commands(CommandTable& table) {
  auto mode_arg = arg::record<SshMode>("mode", [](const Json& v) -> std::expected<SshMode, std::string> {
    return settings::ssh_mode_from_json(v);
  });
  table.add_blocking("ssh_set_group", {arg::any("id").opt()}, ssh_set_group);
  table.add_blocking("ssh_set_mode", {std::move(mode_arg)}, ssh_set_mode);
  table.add_blocking("ssh_agent_info", {}, ssh_agent_info);
  table.add_blocking("ssh_agent_setup", {}, ssh_agent_setup);
  table.add_blocking("ssh_agent_restart", {}, ssh_agent_restart);
  table.add_blocking("ssh_agent_persist", {arg::boolean("enabled")}, ssh_agent_persist);
}

}  // namespace zq::app
