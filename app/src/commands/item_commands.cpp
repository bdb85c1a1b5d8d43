// list_items, search_items, list_trash, get_item, create_item, update_item
// and the body rules they apply.

#include <zq/app/item_commands.hpp>

#include <array>

#include <zq/app/dispatcher.hpp>
#include <zq/app/groups.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/white_space.hpp>
#include <zq/core/providers.hpp>
#include <zq/core/vault.hpp>

namespace zq::app {

namespace commands {

namespace {

using vault::ItemType;

// These tables drive both directions of editing: editable_item removes the named members from its
// answer, and update_item restores the ones the editor did not send. A secret member left out of
// its table would be shown in the editor's data and would not be carried over on saving.
constexpr std::array<std::string_view, 1> kApiKey = {"key"};
constexpr std::array<std::string_view, 2> kKeyPair = {"private_key", "passphrase"};
constexpr std::array<std::string_view, 1> kFile = {"file_key"};
constexpr std::array<std::string_view, 3> kNote = {"body", "passwords", "password_history"};
constexpr std::array<std::string_view, 2> kRepoSecret = {"content", "conflict"};

CmdError bad_request(std::string_view message) { return CmdError::make(code::bad_request, message); }

// White space alone counts as blank. A missing member or one that is not a string is treated the
// same way, so callers need no separate type check.
bool non_blank_text(const nlohmann::json& body, const char* member) {
  auto it = body.find(member);
  return it != body.end() && it->is_string() && !trim_white_space(it->get_ref<const std::string&>()).empty();
}

// Unlike non_blank_text, this accepts white space as a value.
bool non_empty_text(const nlohmann::json& body, const char* member) {
  auto it = body.find(member);
  return it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

const char* naming_member(ItemType type) {
  switch (type) {
    case ItemType::File: return "filename";
    case ItemType::Note: return "title";
    default: return "name";
  }
}

}  // namespace

// The spans point at static arrays and stay valid after the call. Types without secret members get
// an empty span, so callers can loop without a special case. With no default label, a compiler
// that checks enum switches can point out a new ItemType missing here.
std::span<const std::string_view> secret_fields(ItemType type) noexcept {
  switch (type) {
    case ItemType::ApiKey: return kApiKey;
    case ItemType::SshKey:
    case ItemType::GpgKey: return kKeyPair;
    case ItemType::File: return kFile;
    case ItemType::Note: return kNote;
    case ItemType::RepoSecret: return kRepoSecret;
    case ItemType::GitRepo:
    case ItemType::AiSubscription:
    case ItemType::Group: break;
  }
  return {};
}

// The object check comes first because the others look up members. The name rule is applied before
// the branch for groups, which leaves only the kind to groups::validate.
CmdResult<void> validate(ItemType type, const nlohmann::json& body) {
  if (!body.is_object()) return std::unexpected(bad_request("data 必须是对象"));
  if (!non_blank_text(body, naming_member(type))) return std::unexpected(bad_request("名称不能为空"));
  if (type == ItemType::Group) return groups::validate(body);
  if (type == ItemType::GitRepo && !non_blank_text(body, "url"))
    return std::unexpected(bad_request("远程地址不能为空"));
  return {};
}

// Fills in the provider of an API key from the key's own text. Does nothing for other types, for a
// missing or non-string key, or when detection finds no match, so it can be called on a body of
// any type.
void fill_provider(ItemType type, nlohmann::json& body) {
  if (type != ItemType::ApiKey || !body.is_object()) return;
  if (non_empty_text(body, "provider")) return;  // the user's choice stands
  auto key = body.find("key");
  if (key == body.end() || !key->is_string()) return;
  auto found = providers::detect(key->get_ref<const std::string&>());
  if (!found) return;
  body["provider"] = std::string(found->provider->id);
  // Reached only when the provider was detected just now, so a detected variant is never added to
  // a provider the user chose. A variant already present is kept.
  if (found->variant != nullptr && !non_empty_text(body, "variant"))
    body["variant"] = std::string(found->variant->id);
}

}  // namespace commands

namespace {

using vault::ItemType;

CmdError unknown_type(std::string_view sent) {
  return CmdError::make(code::bad_request, "未知类型 " + std::string(sent));
}

// Present, not null and not the empty text.
bool holds_value(const nlohmann::json& v) { return !v.is_null() && !(v.is_string() && v.get_ref<const std::string&>().empty()); }

// SSH keys are parsed and stored in their canonical form with their public
// fields (OpenSSH text, public key, fingerprint) whatever form was pasted.
CmdResult<void> normalize_ssh_key(const nlohmann::json* previous, nlohmann::json& body) {
  return sshkeys::normalize(body, previous);
}

// The rows are turned into JSON text directly and passed on as already encoded, without building a
// Json value in between.
Outcome rows_reply(CmdResult<std::vector<vault::ItemSummary>> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  return Reply::encoded(vault::to_json_text(*rows));
}

// The item with its secret members taken out; `secret_fields` names those of
// them that held a value.
Json editable_item(vault::Item item) {
  Json secret = Json::array();
  if (item.data.is_object()) {
    for (std::string_view name : commands::secret_fields(item.type)) {
      auto it = item.data.find(name);
      // A member that is absent is neither listed nor erased. One that is present but empty is
      // erased without being listed: a note with body "" loses the member, and "body" does not
      // appear in `secret_fields`.
      if (it == item.data.end()) continue;
      // Must come before the erase, which invalidates the iterator.
      if (holds_value(*it)) secret.push_back(std::string(name));
      item.data.erase(it);
    }
  }
  Json out = Json::object();
  out["id"] = std::move(item.id);
  out["type"] = std::string(vault::item_type_name(item.type));
  out["data"] = Json(item.data);
  out["secret_fields"] = std::move(secret);
  out["updated_at"] = item.updated_at;
  return out;
}

// Without `itemType` the optional stays empty and is passed to the vault as it is, which asks for
// no particular type.
Outcome list_items(Ctx& ctx) {
  std::optional<ItemType> type;
  if (const auto* sent = ctx.args.opt<std::string>("itemType")) {
    type = vault::parse_item_type(*sent);
    if (!type) return std::unexpected(unknown_type(*sent));  // before the vault is looked at
  }
  return rows_reply(with_vault(ctx.app.state(), [&](vault::Vault& v) { return v.list(type); }));
}

// `itemType` and `limit` only narrow the answer (the search dialog shows its
// first rows, a page one type): a keystroke's answer then stays small, which
// is most of what a keystroke costs in the web view.
Outcome search_items(Ctx& ctx) {
  const auto& query = ctx.args.get<std::string>("query");
  std::optional<ItemType> type;
  if (const auto* sent = ctx.args.opt<std::string>("itemType")) {
    type = vault::parse_item_type(*sent);
    if (!type) return std::unexpected(unknown_type(*sent));  // before the vault is looked at
  }
  const auto* limit = ctx.args.opt<std::uint64_t>("limit");
  auto rows = with_vault(ctx.app.state(), [&](vault::Vault& v) { return v.search(query); });
  // The type filter must run before the limit. With limit 2 and hits of repo, key, key, asking for
  // keys gives both; cutting first would leave one.
  if (rows && type) std::erase_if(*rows, [&](const vault::ItemSummary& s) { return s.type != *type; });
  // The size test ensures that resize only shrinks, so a huge limit adds no empty rows and the
  // cast cannot lose bits. A limit of 0 leaves no rows.
  if (rows && limit && rows->size() > *limit) rows->resize(static_cast<std::size_t>(*limit));
  return rows_reply(std::move(rows));
}

Outcome list_trash(Ctx& ctx) {
  return rows_reply(with_vault(ctx.app.state(), [](vault::Vault& v) { return v.list_trash(); }));
}

Outcome get_item(Ctx& ctx) {
  const auto& id = ctx.args.get<std::string>("id");
  auto item = with_vault(ctx.app.state(), [&](vault::Vault& v) { return v.get_item(id); });
  if (!item) return std::unexpected(std::move(item.error()));
  return Reply(editable_item(std::move(*item)));
}

// Every check and change of the body happens before the vault is asked to store it, so a refused
// body writes nothing. The type is parsed first because the rules depend on it.
Outcome create_item(Ctx& ctx) {
  const auto& sent_type = ctx.args.get<std::string>("itemType");
  auto type = vault::parse_item_type(sent_type);
  if (!type) return std::unexpected(unknown_type(sent_type));
  nlohmann::json data = nlohmann::json(ctx.args.get<Json>("data"));
  if (auto ok = commands::validate(*type, data); !ok) return std::unexpected(std::move(ok.error()));
  commands::fill_provider(*type, data);
  if (*type == ItemType::SshKey) {
    // A new item has no earlier key to pass, hence the null pointer; update_item passes the stored
    // body.
    if (auto ok = normalize_ssh_key(nullptr, data); !ok) return std::unexpected(std::move(ok.error()));
  }
  auto made = with_vault(ctx.app.state(), [&](vault::Vault& v) { return v.create_item(*type, data); });
  if (!made) return std::unexpected(std::move(made.error()));
  notify(ctx.app, kItemsChanged);
  return Reply(vault::to_json(*made));
}

// Builds the new body from the sent data plus the stored secret members, then checks and writes
// it. Only secret members are carried over, so the caller must send the other members it wants in
// the new body.
Outcome update_item(Ctx& ctx) {
  const auto& id = ctx.args.get<std::string>("id");
  // The type is taken from the stored item and not from the caller; it selects the secret fields
  // and the rules below.
  auto stored = with_vault(ctx.app.state(), [&](vault::Vault& v) { return v.get_item(id); });
  if (!stored) return std::unexpected(std::move(stored.error()));

  const Json& sent = ctx.args.get<Json>("data");
  if (!sent.is_object()) return std::unexpected(CmdError::make(code::bad_request, "data 必须是对象"));
  nlohmann::json data = nlohmann::json(sent);

  // Secret members the editor never saw are kept unless the body names them.
  if (stored->data.is_object()) {
    for (std::string_view name : commands::secret_fields(stored->type)) {
      // contains is also true for a member sent as null, so an explicit null is not filled from
      // the stored item and the loop below removes it. For an API key, {"key": null} drops the key
      // while leaving `key` out keeps it.
      if (data.contains(name)) continue;
      if (auto it = stored->data.find(name); it != stored->data.end()) data[std::string(name)] = *it;
    }
  }
  // Null deletes a member, secret ones included.
  for (auto it = data.begin(); it != data.end();) {
    // erase returns the next position; stepping the erased iterator would be invalid.
    if (it->is_null())
      it = data.erase(it);
    else
      ++it;
  }
  if (stored->type == ItemType::SshKey) {
    if (auto ok = normalize_ssh_key(&stored->data, data); !ok) return std::unexpected(std::move(ok.error()));
  }
  // Runs on the merged body after nulls are gone, so clearing the name with null is refused just
  // like leaving it out.
  if (auto ok = commands::validate(stored->type, data); !ok) return std::unexpected(std::move(ok.error()));
  // As nulls are already removed, sending `provider` as null makes detection run again on the key,
  // whether that key was just sent or kept from the stored item.
  commands::fill_provider(stored->type, data);

  auto updated = with_vault(ctx.app.state(), [&](vault::Vault& v) { return v.update_item(id, data); });
  if (!updated) return std::unexpected(std::move(updated.error()));
  notify(ctx.app, kItemsChanged);
  return Reply(vault::to_json(*updated));
}

}  // namespace

// Arguments marked opt are the ones the handlers read with opt, where absence gives a null
// pointer. `data` accepts any JSON here, so the handlers themselves answer with their own message
// when it is not an object.
void add_item_commands(CommandTable& table) {
  table.add_blocking("list_items", {arg::text("itemType").opt()}, list_items);
  table.add_blocking("search_items", {arg::text("query"), arg::text("itemType").opt(), arg::u64("limit").opt()},
                     search_items);
  table.add_blocking("list_trash", {}, list_trash);
  table.add_blocking("get_item", {arg::text("id")}, get_item);
  table.add_blocking("create_item", {arg::text("itemType"), arg::any("data")}, create_item);
  table.add_blocking("update_item", {arg::text("id"), arg::any("data")}, update_item);
}

}  // namespace zq::app
