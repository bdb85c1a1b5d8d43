#pragma once
// Item types and the decrypted item.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zq::vault {

// The kinds of item, in their fixed order. The order matters: listing and
// search without a type cover the types before RepoSecret.
enum class ItemType : std::uint8_t {
  ApiKey,          // "api_key"
  SshKey,          // "ssh_key"
  GpgKey,          // "gpg_key"
  GitRepo,         // "git_repo"
  AiSubscription,  // "ai_subscription"
  File,            // "file"
  Note,            // "note"
  RepoSecret,      // "repo_secret"
  Group,           // "group"
};

inline constexpr std::array<ItemType, 9> kItemTypes = {
    ItemType::ApiKey, ItemType::SshKey,     ItemType::GpgKey,
    ItemType::GitRepo, ItemType::AiSubscription, ItemType::File,
    ItemType::Note,   ItemType::RepoSecret, ItemType::Group};

// The name stored in items.type, sealed into the associated data and used in JSON.
std::string_view item_type_name(ItemType type) noexcept;

// Exact, case-sensitive match of the whole name; nothing for any other text.
std::optional<ItemType> parse_item_type(std::string_view name) noexcept;

// True for the types that listing and search cover when no type is given.
constexpr bool listed_by_default(ItemType type) noexcept { return type < ItemType::RepoSecret; }

// JSON form of a type: its name as a string.
void to_json(nlohmann::json& j, ItemType type);
void to_json(nlohmann::ordered_json& j, ItemType type);

// One decrypted item.
struct Item {
  std::string id;
  ItemType type = ItemType::Note;
  nlohmann::json data;          // the body; the application always writes an object
  std::int64_t updated_at = 0;  // ms since the Unix epoch
  bool deleted = false;         // in the trash
};

// Overwrites the text member `key` of an item body in place (a key or
// password read out of a decrypted item), so it is not freed readable.
void wipe_text_member(nlohmann::json& body, std::string_view key) noexcept;

// Wipes the text member `key` of `body` when it goes out of scope, on every
// path out of it, so a copy taken of a secret never leaves the original
// readable in freed memory.
class MemberWipe {
 public:
  MemberWipe(nlohmann::json& body, std::string key) noexcept : body_(body), key_(std::move(key)) {}
  ~MemberWipe() { wipe_text_member(body_, key_); }
  MemberWipe(const MemberWipe&) = delete;
  MemberWipe& operator=(const MemberWipe&) = delete;

 private:
  nlohmann::json& body_;
  std::string key_;
};

}  // namespace zq::vault
