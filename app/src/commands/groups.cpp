// The group record and the rules around it (names, identity, listing).

#include <zq/app/groups.hpp>

#include <algorithm>

#include <zq/app/json_read.hpp>
#include <zq/app/white_space.hpp>
#include <zq/core/text_case.hpp>
#include <zq/core/vault.hpp>

namespace zq::app::groups {

namespace {

// Indexed by the numeric value of GroupKind, so the order here must follow the enum. The texts are
// also written into group bodies and compared when listing; changing one would hide the groups
// already stored under it.
constexpr std::string_view kKindTexts[] = {"repo", "api_key", "ssh_key"};

std::string folded(std::string_view name) { return core::to_lower(trim_white_space(name)); }

}  // namespace

std::string_view kind_text(GroupKind kind) noexcept { return kKindTexts[static_cast<int>(kind)]; }

std::optional<GroupKind> parse_kind(std::string_view text) noexcept {
  // The bound is the length of kKindTexts and must grow with it, or a new kind could be written
  // but not read back.
  for (int i = 0; i < 3; ++i)
    if (text == kKindTexts[i]) return static_cast<GroupKind>(i);
  return std::nullopt;
}

// A value that is not a string is a type error; a string outside the table is an unknown variant,
// so "gpg" gives "unknown variant `gpg`, expected one of `repo`, `api_key`, `ssh_key`".
std::expected<GroupKind, std::string> kind_from_json(const Json& value) {
  auto s = json_read::text(value);
  if (!s) return std::unexpected(std::move(s.error()));
  if (auto k = parse_kind(*s)) return *k;
  return std::unexpected(json_read::unknown_variant(*s, "one of `repo`, `api_key`, `ssh_key`"));
}

// The limit applies after trimming, so outer white space does not count towards it. It counts
// characters and not bytes: a Chinese name usually takes three UTF-8 bytes per character. The
// result is a trimmed copy that does not depend on the argument's lifetime.
CmdResult<std::string> check_name(std::string_view name) {
  std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(CmdError::make(code::bad_request, "分组名不能为空"));
  if (core::count_chars(trimmed) > kMaxNameChars)
    return std::unexpected(CmdError::make(code::bad_request, "分组名不能超过 64 个字"));
  return std::string(trimmed);
}

bool same_name(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

// Lists one kind, sorted by lower-cased name. The stable sort keeps the vault's order for equal
// keys, so of "Work" and "work" the newer comes first.
vault::VaultResult<std::vector<Group>> load(vault::Vault& vault, GroupKind kind) {
  auto rows = vault.list(vault::ItemType::Group);  // live groups, newest first
  if (!rows) return std::unexpected(rows.error());
  struct Keyed {
    std::string key;
    Group group;
  };
  std::vector<Keyed> keyed;
  for (auto& s : *rows) {
    // For a group, the summary's subtitle is expected to hold the kind text, which spares loading
    // each item just to filter.
    if (s.subtitle != kind_text(kind)) continue;
    // Must be computed before the title is moved into the Group below.
    std::string key = core::to_lower(s.title);  // computed once per group
    keyed.push_back({std::move(key), Group{std::move(s.id), std::move(s.title)}});
  }
  // std::string compares bytes as unsigned, which for UTF-8 is code point order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<Group> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.group));
  return out;
}

// Has three outcomes: a vault error, which includes an id the vault does not know; an empty
// optional for an item that is no group or has no valid kind; and the group. Callers must test
// both layers before using it.
vault::VaultResult<std::optional<LoadedGroup>> load_group(vault::Vault& vault, std::string_view id) {
  auto item = vault.get_item(id);
  if (!item) return std::unexpected(item.error());
  if (item->type != vault::ItemType::Group || !item->data.is_object()) return std::nullopt;
  auto k = item->data.find("kind");
  if (k == item->data.end() || !k->is_string()) return std::nullopt;
  auto kind = parse_kind(k->get_ref<const std::string&>());
  if (!kind) return std::nullopt;
  return LoadedGroup{std::move(item->data), *kind};
}

// Returns the id of a matching live group, or makes one. The list is searched before the stable id
// is tried because a group renamed to this name has an id derived from its earlier one.
vault::VaultResult<std::string> ensure(vault::Vault& vault, GroupKind kind, std::string_view name) {
  const std::string trimmed(trim_white_space(name));
  auto listed = load(vault, kind);
  if (!listed) return std::unexpected(listed.error());
  for (const Group& g : *listed)
    if (same_name(g.name, trimmed)) return g.id;

  nlohmann::json body = nlohmann::json::object();
  body["name"] = trimmed;
  body["kind"] = kind_text(kind);

  const std::string stable = vault.stable_id(vault::group_stable_key(kind_text(kind), trimmed));
  auto existing = vault.get_item(stable);
  vault::VaultResult<vault::ItemSummary> made;
  if (existing) {
    // The stable id is taken (a trashed namesake, or a group renamed since).
    made = vault.create_item(vault::ItemType::Group, body);
  } else if (existing.error().kind == vault::VaultError::Kind::NotFound) {
    // Only NotFound shows that the stable id is free. Any other error leaves that open, so it is
    // returned and nothing is written.
    made = vault.create_item_with_id(stable, vault::ItemType::Group, body);
  } else {
    return std::unexpected(existing.error());
  }
  if (!made) return std::unexpected(made.error());
  return std::move(made->id);
}

// Checks the kind alone; commands::validate has already required a non-blank name when it calls
// this.
CmdResult<void> validate(const nlohmann::json& body) {
  if (body.is_object()) {
    auto k = body.find("kind");
    if (k != body.end() && k->is_string() && parse_kind(k->get_ref<const std::string&>())) return {};
  }
  return std::unexpected(CmdError::make(code::bad_request, "分组类别无效"));
}

}  // namespace zq::app::groups
