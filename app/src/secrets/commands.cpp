// secret_diff, secret_resolve, secret_exclude, secret_untrack,
// secret_set_scope and secret_check: one tracked secret file at a time, and
// a check pass on request. secret_track, secret_scan and secret_list are in
// list_commands.cpp.
//
// Bodies that touch the vault, the disk or git run on the blocking pool
// (sync_vault); secret_check only wakes the checker.

#include <algorithm>

#include <zq/app/app.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/machine_name.hpp>
#include <zq/app/secrets.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>
#include <zq/gitops/untracked.hpp>

namespace zq::app {
namespace {

using namespace secrets;

// Keeps the field in the reply when there is no value: it is then JSON null rather than a missing
// key.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Pieces between line feeds that hold at least one byte.
std::size_t line_count(std::span<const std::uint8_t> bytes) {
  // `open` means the current piece has at least one byte, so blank lines add nothing and a last
  // line without a line feed still counts. "A=1\n\nB=2" gives 2: the first feed closes "A=1", the
  // second finds nothing open, and the return adds "B=2".
  std::size_t n = 0;
  bool open = false;
  for (const std::uint8_t b : bytes) {
    if (b == '\n') {
      if (open) ++n;
      open = false;
    } else {
      open = true;
    }
  }
  return n + (open ? 1 : 0);
}

Json version(std::span<const std::uint8_t> bytes, const std::optional<std::string>& edited_on,
             std::optional<std::int64_t> at) {
  Json o = Json::object();
  o["size"] = static_cast<std::uint64_t>(bytes.size());
  o["lines"] = static_cast<std::uint64_t>(line_count(bytes));
  o["edited_on"] = opt_text(edited_on);
  o["at"] = at ? Json(*at) : Json(nullptr);
  return o;
}

// The value of the last occurrence of `key`.
const SecretBytes* value_of(const std::vector<EnvPair>& pairs, const std::string& key) {
  // The scan runs to the end so that a later assignment of the same key replaces an earlier one.
  // The pointer refers into `pairs` and is valid only as long as that vector is.
  const SecretBytes* found = nullptr;
  for (const auto& p : pairs)
    if (p.key == key) found = &p.value;
  return found;
}

// A key the version lacks becomes null, which keeps it apart from a key whose value is empty.
Json masked(const SecretBytes* v) { return v ? Json(mask(v->view())) : Json(nullptr); }

// Takes the union of the keys of all existing versions and compares them key by key. If an
// existing version does not parse as env pairs, the result is an empty array, since rows built
// from the remaining versions would show its keys as missing.
Json key_rows(const std::optional<SecretBytes>& disk, const SecretBytes& vault_content,
              const std::optional<SecretBytes>& other) {
  std::vector<EnvPair> none;
  std::optional<std::vector<EnvPair>> d, v, o;
  // Assigns and tests in one step. After these three checks an empty `d` or `o` can only mean that
  // the version does not exist, never that parsing failed.
  if (disk && !(d = parse_env(*disk))) return Json::array();
  if (!(v = parse_env(vault_content))) return Json::array();
  if (other && !(o = parse_env(*other))) return Json::array();
  std::vector<std::string> keys;
  for (const auto* list : {d ? &*d : &none, &*v, o ? &*o : &none})
    for (const auto& p : *list) keys.push_back(p.key);
  // std::unique drops only neighbouring duplicates, so the sort has to come first; it also fixes
  // the row order.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  Json unequal = Json::array(), equal = Json::array();
  for (const auto& key : keys) {
    const SecretBytes* dv = d ? value_of(*d, key) : nullptr;
    const SecretBytes* vv = value_of(*v, key);
    const SecretBytes* ov = o ? value_of(*o, key) : nullptr;
    // "No value" is a value of its own; only the versions that exist take part.
    std::vector<const SecretBytes*> taking{vv};
    // Tests `disk`, not `dv`: if the file exists but lacks the key, the null takes part and the
    // row differs. With vault "1", no disk file and no conflict, only one value takes part and
    // `same` stays true.
    if (disk) taking.push_back(dv);
    if (other) taking.push_back(ov);
    bool same = true;
    for (const auto* x : taking) {
      const auto* first = taking.front();
      // The presence test comes first: once it finds both sides alike and x is set, `first` is set
      // too and can be dereferenced.
      if ((x == nullptr) != (first == nullptr) || (x && x->view() != first->view())) same = false;
    }
    Json row = Json::object();
    row["key"] = key;
    row["disk"] = masked(dv);
    row["vault"] = masked(vv);
    row["other"] = masked(ov);
    row["same"] = same;
    (same ? equal : unequal).push_back(std::move(row));
  }
  for (auto& r : equal) unequal.push_back(std::move(r));
  return unequal;
}

// Only a failure to load the item is an error here. An unknown folder, a refused path, a failed
// read and a missing file all leave `disk` empty, and the reply then has null for it.
Outcome secret_diff(Ctx& ctx) {
  App& app = ctx.app;
  auto item = load(app, ctx.args.get<std::string>("id"));
  if (!item) return std::unexpected(std::move(item.error()));
  const Secret s = Secret::parse(*item);
  std::optional<SecretBytes> disk;
  if (auto root = repo_root(app, s.repo_id))
    if (auto target = safe_target(*root, s.path))
      if (auto read = read_disk(*target); read && *read) disk = std::move((*read)->bytes);
  std::optional<SecretBytes> other;
  if (s.conflict) other = s.conflict->content;

  Json out = Json::object();
  out["disk"] = disk ? version(*disk, std::nullopt, std::nullopt) : Json(nullptr);
  out["vault"] = version(s.content, s.edited_on, s.updated_at);
  out["other"] = s.conflict ? version(s.conflict->content, s.conflict->edited_on, s.conflict->at) : Json(nullptr);
  out["keys"] = key_rows(disk, s.content, other);
  return Reply(std::move(out));
}

Outcome secret_resolve(Ctx& ctx) {
  auto done = resolve(ctx.app, ctx.args.get<std::string>("id"), ctx.args.get<Choice>("choice"));
  if (!done) return std::unexpected(std::move(done.error()));
  // Reached only after resolve() succeeded. The poke makes the checker work out the drift state
  // again, as the live one dates from before the choice.
  notify(ctx.app, kItemsChanged);
  hub(ctx.app).poke();
  return Reply(nullptr);
}

Outcome secret_exclude(Ctx& ctx) {
  App& app = ctx.app;
  auto item = load(app, ctx.args.get<std::string>("id"));
  if (!item) return std::unexpected(std::move(item.error()));
  const Secret s = Secret::parse(*item);
  auto root = repo_root(app, s.repo_id);
  if (!root) return std::unexpected(std::move(root.error()));
  // The path comes from the stored item, so it is checked before it is passed on to git's exclude
  // rules. The target itself is not needed.
  if (auto target = safe_target(*root, s.path); !target)
    return std::unexpected(CmdError::make(code::bad_request, target.error()));
  if (auto ex = gitops::untracked::exclude_locally(*root, s.path); !ex) return std::unexpected(git_err(ex.error()));
  // No vault item changed, so there is a poke but no items event.
  hub(app).poke();
  return Reply(nullptr);
}

Outcome secret_untrack(Ctx& ctx) {
  App& app = ctx.app;
  const auto& id = ctx.args.get<std::string>("id");
  if (auto item = load(app, id); !item) return std::unexpected(std::move(item.error()));
  // Set once delete_item has succeeded, because `done` alone cannot tell which of the two steps
  // failed. If the delete fails, the command returns without an event; if only clearing the base
  // fails, the change is announced first and the error returned afterwards.
  bool trashed = false;
  auto done = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<void> {
    if (auto d = v.delete_item(id); !d) return d;
    trashed = true;
    return v.set_device_local(id, kBase, std::nullopt);
  });
  if (!done && !trashed) return std::unexpected(std::move(done.error()));
  if (done) hub(app).erase_live(id);
  // The item is in the trash either way: the change is announced.
  notify(app, kItemsChanged);
  app.emit(kSecretsChanged, nullptr);
  if (!done) return std::unexpected(std::move(done.error()));
  return Reply(nullptr);
}

Outcome secret_set_scope(Ctx& ctx) {
  App& app = ctx.app;
  const auto& id = ctx.args.get<std::string>("id");
  const Scope scope = ctx.args.get<Scope>("scope");
  if (auto item = load(app, id); !item) return std::unexpected(std::move(item.error()));
  auto done = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<void> {
    // Read again inside the vault call, so the edit is applied to the item as it is now and not as
    // the check above saw it.
    auto item = v.get_item(id);
    if (!item) return std::unexpected(item.error());
    // Assigning a key to a JSON value such as a string or array throws, so data that is not an
    // object is replaced by an empty one.
    nlohmann::json body = item->data.is_object() ? item->data : nlohmann::json::object();
    body["scope"] = std::string(name(scope));
    if (scope == Scope::device) {
      // decide() compares this id with the install id of the device running the pass; on another
      // install the secret is reported as other_device and its file is left alone.
      auto install = v.install_id();
      if (!install) return std::unexpected(install.error());
      body["owner_install_id"] = *install;
      body["owner_name"] = machine_name();
    } else {
      // The owner belongs to device scope only. Erasing a key that is not there does nothing.
      body.erase("owner_install_id");
      body.erase("owner_name");
    }
    auto updated = v.update_item(id, body);
    // `body` holds a plain copy of the secret. It is wiped before the result is checked, so the
    // error path wipes it too, and through get_ref, because a copied string would leave the
    // original bytes in memory.
    if (auto it = body.find("content"); it != body.end() && it->is_string()) {
      auto& t = it->get_ref<std::string&>();
      core::secure_wipe(t.data(), t.size());
    }
    if (!updated) return std::unexpected(updated.error());
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  notify(app, kItemsChanged);
  hub(app).poke();
  return Reply(nullptr);
}

}  // namespace

void add_secret_file_commands(CommandTable& table);

// The argument names and types given here must match what the handlers ask for with ctx.args.get.
// Choice and Scope are converted from JSON by the functions passed along, so the handlers work
// with typed values.
void add_secret_commands(CommandTable& table) {
  table.add_sync_vault("secret_diff", {arg::text("id")}, secret_diff);
  table.add_sync_vault("secret_resolve", {arg::text("id"), arg::record<Choice>("choice", choice_from_json)},
                       secret_resolve);
  table.add_sync_vault("secret_exclude", {arg::text("id")}, secret_exclude);
  table.add_sync_vault("secret_untrack", {arg::text("id")}, secret_untrack);
  table.add_sync_vault("secret_set_scope", {arg::text("id"), arg::record<Scope>("scope", scope_from_json)},
                       secret_set_scope);
  table.add_sync("secret_check", {}, [](Ctx& ctx) -> Outcome {
    // Returns before the pass has run; callers learn of a changed state from the event that
    // check_all emits.
    hub(ctx.app).poke();
    return Reply(nullptr);
  });
  add_secret_file_commands(table);
}

}  // namespace zq::app
