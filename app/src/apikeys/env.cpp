// apikey_env, apikey_copy_env and apikey_set_target: which variable each API
// key of the current group and of the common keys sets, the contests between
// keys, the variables of the two coding tools, and the copy of the resulting
// `export` lines.

#include <zq/app/apikeys.hpp>

#include <algorithm>
#include <map>
#include <set>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/clipboard_guard.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/groups.hpp>
#include <zq/app/json_read.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/white_space.hpp>
#include <zq/core/providers.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/core/vault.hpp>

namespace zq::app {

namespace {

using nlohmann::ordered_json;

enum class Tool { claude_code, openai };

// Shown in place of an empty value in the preview. The variable's real value stays the empty
// string, and that is what gets exported.
constexpr std::string_view kCleared = "（清空）";
constexpr std::string_view kShell = "zsh / bash";

const char* tool_name(Tool t) { return t == Tool::claude_code ? "claude_code" : "openai"; }

// The inverse of tool_name: the two spellings must stay the same in both, and they are matched
// exactly, including case.
std::expected<Tool, std::string> tool_from_json(const Json& v) {
  if (!v.is_string()) return std::unexpected(json_read::invalid_type(v, "a tool"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "claude_code") return Tool::claude_code;
  if (s == "openai") return Tool::openai;
  return std::unexpected(json_read::unknown_variant(s, "`claude_code`, `openai`"));
}

// Folds a missing member, a non-string and text of white space alone into "none", so callers need
// no test for empty text. "  FOO " comes back as "FOO".
std::optional<std::string> body_text(const nlohmann::json& body, std::string_view name) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  std::string_view t = trim_white_space(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// An address a tool can be pointed at, with the text the page shows for it. `from_variant` is true
// only when the address came from the key's variant, which also promises that the variant pointer
// is not null.
struct Endpoint {
  std::string address;
  std::string description;
  bool from_variant = false;
};

// One API-key item prepared for export.
struct KeyEnv {
  std::string id, title, subtitle;
  // The variable this key sets; none when neither the item nor its provider and variant give a
  // name.
  std::optional<std::string> env;
  // True when the name did not come from the item's own env_name.
  bool by_convention = false;
  // None for a common key, and also for a key whose group no longer exists.
  std::optional<std::string> group;
  std::optional<std::string> base_url;
  const providers::Provider* provider = nullptr;
  const providers::Variant* variant = nullptr;

  // The key's own address wins when the provider is unknown or is Anthropic itself. With another
  // provider the own address belongs to openai_endpoint, and only the variant can supply one here.
  // A key with an address and no provider therefore serves both tools.
  std::optional<Endpoint> anthropic_endpoint() const {
    if (base_url && (provider == nullptr || provider->id == "anthropic"))
      return Endpoint{*base_url, "自定义地址 · " + *base_url, false};
    if (variant != nullptr && variant->anthropic)
      return Endpoint{std::string(*variant->anthropic), "Anthropic · " + std::string(*variant->anthropic), true};
    return std::nullopt;
  }
  // Tried in order: the key's own address, the variant's Responses address, then its Chat
  // Completions address. The last still counts as an endpoint, but its description warns that
  // Codex cannot use it.
  std::optional<Endpoint> openai_endpoint() const {
    if (base_url && (provider == nullptr || provider->id != "anthropic"))
      return Endpoint{*base_url, "自定义地址 · " + *base_url, false};
    if (variant != nullptr && variant->responses)
      return Endpoint{std::string(*variant->responses), "Responses · " + std::string(*variant->responses), true};
    if (variant != nullptr && variant->chat)
      return Endpoint{std::string(*variant->chat),
                      "Chat Completions · " + std::string(*variant->chat) + "（没有 Responses 入口，Codex 用不了）", true};
    return std::nullopt;
  }
  // The variant's label is added only when the provider has more than one, where the provider's
  // name alone would not tell them apart.
  std::string detail() const {
    if (provider == nullptr) return "自定义";
    if (provider->variants.size() > 1 && variant != nullptr)
      return std::string(provider->label) + " · " + std::string(variant->label);
    return std::string(provider->label);
  }
};

struct CurrentGroup {
  std::string id, name;
};

// One line of the export. `masked` is display text; `tool` is set only for variables that come
// from a tool's chosen key.
struct EnvVar {
  std::string env, id, name, masked;
  bool from_group = false, by_convention = false;
  std::optional<std::string> value;  // none: the key itself
  std::optional<Tool> tool;

  ordered_json to_json() const {
    ordered_json j;
    j["env"] = env;
    j["id"] = id;
    j["name"] = name;
    j["masked"] = masked;
    j["from_group"] = from_group;
    j["by_convention"] = by_convention;
    j["value"] = value ? ordered_json(*value) : ordered_json(nullptr);
    j["tool"] = tool ? ordered_json(tool_name(*tool)) : ordered_json(nullptr);
    return j;
  }
};

// Several keys claiming one variable. `from_group` tells whether the contenders are the current
// group's keys or the common ones; the two kinds are never mixed in one conflict.
struct Conflict {
  std::string env;
  std::vector<std::string> names;
  bool from_group = false;
};

// What resolve() works out, read by both the preview and the copy. Keys without a variable are
// only counted, and unusable names are listed with the key's title; neither kind stops the copy.
struct Resolution {
  std::vector<EnvVar> vars;
  std::vector<Conflict> conflicts;
  std::vector<std::pair<std::string, std::string>> invalid;  // (title, env)
  std::size_t no_env = 0;
  ordered_json candidates = ordered_json::array();
  ordered_json tools = ordered_json::array();
};

// The group is none when no group is set and also when the set one is gone. `targets` are those
// filed for this group, or for "no group".
struct Current {
  std::optional<CurrentGroup> group;
  std::vector<KeyEnv> keys;
  ToolTargets targets;
};

// Turns each API-key item into a KeyEnv, which carries no key text. The first item that cannot be
// read fails the whole load, so callers never work from a partial list.
vault::VaultResult<std::vector<KeyEnv>> load_keys(vault::Vault& v) {
  auto rows = v.list(vault::ItemType::ApiKey);
  if (!rows) return std::unexpected(rows.error());
  auto groups = groups::load(v, groups::GroupKind::api_key);
  if (!groups) return std::unexpected(groups.error());
  std::vector<KeyEnv> out;
  for (const auto& row : *rows) {
    auto item = v.get_item(row.id);
    if (!item) return std::unexpected(item.error());
    const auto& body = item->data;
    auto env_name = body_text(body, "env_name");
    auto variant = body_text(body, "variant");
    KeyEnv k;
    k.id = row.id;
    k.title = row.title;
    k.subtitle = row.subtitle;
    // The item's own name, provider and variant decide together. by_convention below compares the
    // result with the item's own name, so both must come from the same env_name.
    if (auto e = providers::effective_env(env_name, row.provider, variant)) k.env = std::string(*e);
    k.by_convention = k.env.has_value() && !env_name.has_value();
    // The group is kept only if it still exists. Otherwise the key would belong to a group nobody
    // can select and drop out of every export; this way it counts as common.
    if (row.group_id && std::any_of(groups->begin(), groups->end(), [&](const auto& g) { return g.id == *row.group_id; }))
      k.group = row.group_id;
    k.base_url = body_text(body, "base_url");
    if (row.provider) k.provider = providers::find(*row.provider);
    if (k.provider != nullptr) k.variant = k.provider->variant(variant);
    // The decrypted key came along with the item and is not needed here, so it is wiped before the
    // item goes away. copy_body reads it again by id.
    vault::wipe_text_member(item->data, "key");
    out.push_back(std::move(k));
  }
  return out;
}

// Copies the settings under their mutex and lets it go before entering the vault, so this function
// does not hold the settings lock during the vault work.
CmdResult<Current> current(App& app) {
  AppState& state = app.state();
  std::optional<std::string> group_id;
  std::map<std::string, ToolTargets> targets;
  {
    std::lock_guard lock(state.settings_mutex);
    group_id = state.settings.api_key_group;
    targets = state.settings.api_key_targets;
  }
  Current cur;
  auto keys = with_vault(state, [&](vault::Vault& v) -> vault::VaultResult<std::vector<KeyEnv>> {
    if (group_id) {
      // A failed load is not reported at this point, because load_keys loads the groups again and
      // returns the error. An id that matches no group leaves cur.group empty.
      if (auto gs = groups::load(v, groups::GroupKind::api_key)) {
        for (const auto& g : *gs)
          if (g.id == *group_id) cur.group = CurrentGroup{g.id, g.name};
      }
    }
    return load_keys(v);
  });
  if (!keys) return std::unexpected(std::move(keys.error()));
  cur.keys = std::move(*keys);
  // Targets are filed by group id, with the empty string standing for "no group". set_target_body
  // builds its key the same way, and the two must agree.
  if (auto it = targets.find(cur.group ? cur.group->id : std::string()); it != targets.end()) cur.targets = it->second;
  return cur;
}

// ASCII letters, digits and underscore, not starting with a digit: "_A1" passes, "1A" and "A-B" do
// not. copy_body writes names into the export line without quotes, so a name from a key has to
// pass here first.
bool valid_env_name(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Builds a variable for a tool from the three cases of `value`: none means the key itself, shown
// by its subtitle; empty means cleared, shown as kCleared; other text is shown as it is. `masked`
// is worked out before `value` is moved away.
EnvVar tool_var(const KeyEnv& k, bool from_group, Tool tool, std::string name, std::optional<std::string> value) {
  EnvVar v;
  v.env = std::move(name);
  v.id = k.id;
  v.name = k.title;
  v.masked = !value ? k.subtitle : value->empty() ? std::string(kCleared) : *value;
  v.from_group = from_group;
  v.by_convention = true;
  v.value = std::move(value);
  v.tool = tool;
  return v;
}

// Works only on its arguments, without vault or settings. It picks the keys in play, settles their
// own variables, lists the candidates, adds the tools' variables and finally lets those override.
// The pointers it keeps point into `keys`, and nothing in the result refers to them.
Resolution resolve(const std::vector<KeyEnv>& keys, const std::optional<std::string>& group_id,
                   const ToolTargets& targets) {
  Resolution r;
  std::vector<std::pair<const KeyEnv*, bool>> in_play;
  for (const auto& k : keys) {
    // Common keys always take part, group keys only when theirs is the current group. Keys of
    // other groups are left out altogether, even from the no_env count.
    if (!k.group) in_play.emplace_back(&k, false);
    else if (group_id && *k.group == *group_id) in_play.emplace_back(&k, true);
  }

  struct Filed {
    std::vector<const KeyEnv*> group, common;
  };
  // The ordered map makes the variables and conflicts come out sorted by name, whatever order the
  // vault lists its items in.
  std::map<std::string, Filed> by_name;  // byte order
  for (const auto& [k, from_group] : in_play) {
    if (!k->env) {
      ++r.no_env;
    } else if (!valid_env_name(*k->env)) {
      r.invalid.emplace_back(k->title, *k->env);
    } else {
      auto& f = by_name[*k->env];
      (from_group ? f.group : f.common).push_back(k);
    }
  }
  for (const auto& [name, f] : by_name) {
    // A group key beats the common keys of the same name. With one group key and two common ones
    // the group key is used and there is no conflict; with two group keys and one common, the
    // conflict names just the two.
    const bool from_group = !f.group.empty();
    const auto& competing = from_group ? f.group : f.common;
    if (competing.size() == 1) {
      const KeyEnv& k = *competing.front();
      r.vars.push_back(EnvVar{name, k.id, k.title, k.subtitle, from_group, k.by_convention, std::nullopt, std::nullopt});
    } else {
      Conflict c{name, {}, from_group};
      for (const KeyEnv* k : competing) c.names.push_back(k->title);
      // Sorted so that the list does not depend on the order of the items.
      std::stable_sort(c.names.begin(), c.names.end());
      r.conflicts.push_back(std::move(c));
    }
  }

  // Every key in play is a candidate, including those with no variable or an unusable name, since
  // a tool's variables have fixed names and do not use the key's own.
  for (const auto& [k, from_group] : in_play) {
    ordered_json c;
    c["id"] = k->id;
    c["name"] = k->title;
    c["detail"] = k->detail();
    c["anthropic"] = k->anthropic_endpoint().has_value();
    c["openai"] = k->openai_endpoint().has_value();
    r.candidates.push_back(std::move(c));
  }

  std::vector<EnvVar> tool_vars;
  for (Tool tool : {Tool::claude_code, Tool::openai}) {
    const auto& chosen = tool == Tool::claude_code ? targets.claude_code : targets.openai;
    ordered_json s;
    s["tool"] = tool_name(tool);
    s["id"] = chosen ? ordered_json(*chosen) : ordered_json(nullptr);
    s["name"] = nullptr;
    s["endpoint"] = nullptr;
    s["error"] = nullptr;
    s["note"] = nullptr;
    if (chosen) {
      // Searched among the keys in play rather than all keys, so a chosen key that moved to
      // another group is reported as an error. The stored choice is not changed.
      auto found = std::find_if(in_play.begin(), in_play.end(), [&](const auto& p) { return p.first->id == *chosen; });
      if (found == in_play.end()) {
        s["error"] = "指定的 Key 已删除，或不在当前组和公用里";
      } else {
        const KeyEnv& k = *found->first;
        const bool from_group = found->second;
        s["name"] = k.title;
        if (k.variant != nullptr && k.variant->note) s["note"] = std::string(*k.variant->note);
        if (tool == Tool::claude_code) {
          if (auto ep = k.anthropic_endpoint()) {
            // Without a variant the key goes into ANTHROPIC_AUTH_TOKEN; only a variant that asks
            // for it uses ANTHROPIC_API_KEY.
            const bool api_key = k.variant != nullptr && k.variant->cc_auth == providers::CcAuth::api_key;
            const char* key_var = api_key ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN";
            const char* other = api_key ? "ANTHROPIC_AUTH_TOKEN" : "ANTHROPIC_API_KEY";
            tool_vars.push_back(tool_var(k, from_group, tool, "ANTHROPIC_BASE_URL", ep->address));
            tool_vars.push_back(tool_var(k, from_group, tool, key_var, std::nullopt));
            // The variable not in use is exported as empty, so a value already set in the shell
            // does not stay in force beside the chosen key.
            tool_vars.push_back(tool_var(k, from_group, tool, other, std::string()));
            // The extra variables belong to the variant's address and are left out for a key's own
            // address. The test also guards the use of k.variant, which may be null in that case.
            if (ep->from_variant)
              for (const auto& e : k.variant->cc_env)
                tool_vars.push_back(tool_var(k, from_group, tool, std::string(e.name), std::string(e.value)));
            s["endpoint"] = ep->description;
          } else {
            s["error"] = k.detail() + " 没有 Anthropic 兼容入口，Claude Code 用不了";
          }
        } else {
          if (auto ep = k.openai_endpoint()) {
            tool_vars.push_back(tool_var(k, from_group, tool, "OPENAI_BASE_URL", ep->address));
            tool_vars.push_back(tool_var(k, from_group, tool, "OPENAI_API_KEY", std::nullopt));
            s["endpoint"] = ep->description;
          } else {
            s["error"] = k.detail() + " 没有 OpenAI 兼容入口";
          }
        }
      }
    }
    r.tools.push_back(std::move(s));
  }

  // A tool's variables displace whatever the keys set under the same names, conflicts included. If
  // two keys claim OPENAI_API_KEY and the openai tool has a usable chosen key, the conflict
  // disappears and copying is possible. The names are collected before tool_vars is moved from.
  std::set<std::string> settled;
  for (const auto& v : tool_vars) settled.insert(v.env);
  std::erase_if(r.vars, [&](const EnvVar& v) { return settled.contains(v.env); });
  std::erase_if(r.conflicts, [&](const Conflict& c) { return settled.contains(c.env); });
  for (auto& v : tool_vars) r.vars.push_back(std::move(v));
  return r;
}

// Passes the group that was found, not the id in the settings, so a deleted group counts as no
// group.
Resolution resolve_current(const Current& cur) {
  return resolve(cur.keys, cur.group ? std::optional<std::string>(cur.group->id) : std::nullopt, cur.targets);
}

// The JSON for the page. Key text does not enter it: a variable that carries the key itself has a
// null "value" and only its masked text.
ordered_json preview(const Current& cur, const Resolution& r) {
  ordered_json j;
  if (cur.group) {
    ordered_json g;
    g["id"] = cur.group->id;
    g["name"] = cur.group->name;
    j["group"] = std::move(g);
  } else {
    j["group"] = nullptr;
  }
  j["vars"] = ordered_json::array();
  for (const auto& v : r.vars) j["vars"].push_back(v.to_json());
  j["conflicts"] = ordered_json::array();
  for (const auto& c : r.conflicts) {
    ordered_json o;
    o["env"] = c.env;
    o["names"] = c.names;
    o["from_group"] = c.from_group;
    j["conflicts"].push_back(std::move(o));
  }
  j["invalid"] = ordered_json::array();
  for (const auto& [name, env] : r.invalid) {
    ordered_json o;
    o["name"] = name;
    o["env"] = env;
    j["invalid"].push_back(std::move(o));
  }
  j["no_env"] = r.no_env;
  j["candidates"] = r.candidates;
  j["tools"] = r.tools;
  j["shell"] = std::string(kShell);
  return j;
}

// The value inside single quotes: each ' becomes '\''.
void append_quoted(core::SecretBytes& out, std::string_view value) {
  // The caller writes the outer quotes. For it's this gives it'\''s, which closes the quoted text,
  // adds an escaped quote and opens it again, so the shell reads the value back unchanged.
  for (char c : value) {
    if (c == '\'')
      out.append(std::string_view("'\\''"));
    else
      out.append(std::string_view(&c, 1));
  }
}

Outcome env_body(App& app) {
  auto cur = current(app);
  if (!cur) return std::unexpected(std::move(cur.error()));
  return Reply(preview(*cur, resolve_current(*cur)));
}

// Resolves afresh instead of relying on an earlier preview, so the copy follows the settings and
// vault as they are now.
Outcome copy_body(App& app) {
  auto cur = current(app);
  if (!cur) return std::unexpected(std::move(cur.error()));
  Resolution r = resolve_current(*cur);
  // One open conflict refuses the whole copy, since leaving that variable out would hand over an
  // incomplete set without a word.
  if (!r.conflicts.empty()) {
    std::string names;
    for (const auto& c : r.conflicts) names += (names.empty() ? "" : "、") + c.env;
    return std::unexpected(CmdError::make(code::conflict, "这些变量名有多个 Key，先处理：" + names));
  }
  if (r.vars.empty()) return std::unexpected(CmdError::make(code::bad_request, "没有可以导出的变量"));

  // The keys are read only now, into a SecretBytes. If one cannot be revealed, for example because
  // its item has gone since current() ran, the whole copy fails and the clipboard is not touched.
  auto text = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<core::SecretBytes> {
    core::SecretBytes out;
    for (const auto& var : r.vars) {
      out.append(std::string_view("export "));
      out.append(std::string_view(var.env));
      out.append(std::string_view("='"));
      if (var.value) {
        append_quoted(out, *var.value);
      } else {
        auto key = v.reveal_field(var.id, "key");
        if (!key) return std::unexpected(key.error());
        append_quoted(out, key->view());
      }
      out.append(std::string_view("'\n"));
    }
    return out;
  });
  if (!text) return std::unexpected(std::move(text.error()));
  std::string plain(text->view());  // wiped by copy_secret on every path
  if (auto copied = copy_secret(app, plain); !copied) return std::unexpected(std::move(copied.error()));
  // The reply is the number of export lines copied, cleared variables included.
  return Reply(r.vars.size());
}

// The id is stored without checking that such a key exists or suits the tool; resolve() reports
// both cases as the tool's "error". An empty id clears the choice, just as a missing one does.
Outcome set_target_body(App& app, Tool tool, std::optional<std::string> id) {
  auto cur = current(app);
  if (!cur) return std::unexpected(std::move(cur.error()));
  const std::string group_key = cur->group ? cur->group->id : std::string();
  if (id && id->empty()) id.reset();
  auto saved = update_settings(app.state(), [&](Settings& s) {
    // Indexing creates the group's entry if there is none, even when the choice is being cleared.
    // The erase below removes entries with neither tool set, and `t` must not be used after it.
    ToolTargets& t = s.api_key_targets[group_key];
    (tool == Tool::claude_code ? t.claude_code : t.openai) = id;
    std::erase_if(s.api_key_targets, [](const auto& kv) { return !kv.second.claude_code && !kv.second.openai; });
  });
  if (!saved) return std::unexpected(CmdError::make(code::io, "保存设置失败：" + saved.error().message));
  return Reply(nullptr);
}

Outcome apikey_env(Ctx& ctx) {
  App& app = ctx.app;
  auto job = [&app] { return env_body(app); };
  return job();
}

Outcome apikey_copy_env(Ctx& ctx) {
  App& app = ctx.app;
  auto job = [&app] { return copy_body(app); };
  return job();
}

Outcome apikey_set_target(Ctx& ctx) {
  App& app = ctx.app;
  const Tool tool = ctx.args.get<Tool>("tool");
  std::optional<std::string> id;
  if (const auto* sent = ctx.args.opt<std::string>("id")) id = *sent;
  auto job = [&app, tool, id] { return set_target_body(app, tool, id); };
  return job();
}

}  // namespace

// "tool" goes through tool_from_json, so the handler receives a Tool and not text. "id" may be
// left out, which clears the tool's choice.
void add_apikey_commands(CommandTable& table) {
  table.add_blocking("apikey_env", {}, apikey_env);
  table.add_blocking("apikey_copy_env", {}, apikey_copy_env);
  table.add_blocking("apikey_set_target", {arg::record<Tool>("tool", tool_from_json), arg::text("id").opt()},
                     apikey_set_target);
}

}  // namespace zq::app
