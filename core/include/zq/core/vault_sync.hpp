#pragma once
// What the vault exchanges with the sync server, and the keyed type tags.
//
// The server stores every item as an opaque record: id, a type tag in place
// of the type name, the sealed body exactly as the vault stores it, the time
// of the last change, the trash flag and a revision it assigns. The records
// themselves (PushItem, SyncItem, UnreadItem, PushResult, AccountBundle) are zq::proto's,
// in <zq/proto/sync.hpp> and <zq/proto/account.hpp>; the Vault methods that
// fill and apply them are declared in vault.hpp and live in account_keys.cpp
// (keys shared with the server) and sync_side.cpp (push and pull).
//
// The server never sees the master password, the Secret Key or the vault
// key: it gets the wrapped forms of the vault key and an authentication key
// derived beside the key-encryption key ("zq-auth" next to "zq-enc"), which
// cannot be turned into it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/core/crypto/keys.hpp>
#include <zq/core/item.hpp>

namespace zq::proto {
struct AccountBundle;
struct PushItem;
struct PushResult;
struct SyncItem;
struct UnreadItem;
}  // namespace zq::proto

namespace zq::vault {

// The link to the sync server as the rest of the application sees it. The
// vault is linked when both `server_url` and `device_id` are set.
struct RemoteInfo {
  std::string server_url;
  std::string email;  // empty when the column is NULL
  std::string device_id;
  std::string role;  // "member" when the column is NULL
  std::int64_t last_seen_revision = 0;
  std::optional<std::int64_t> last_sync_at;  // NULL while never synchronised

  // {"server_url", "email", "device_id", "role", "last_seen_revision",
  //  "last_sync_at"} in this order; an absent last_sync_at is null.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const RemoteInfo&, const RemoteInfo&) = default;
};

// The result of applying a push answer or a pulled page.
struct ApplyStats {
  // Pull: every record of the page (skipped and already known ones too).
  // Push: the accepted results that matched a pushed item.
  std::uint64_t applied = 0;
  // Records whose merge with a local change reported a clash.
  std::uint64_t conflicts = 0;
  // Pull: records that did not open and were set aside.
  std::uint64_t set_aside = 0;

  friend bool operator==(const ApplyStats&, const ApplyStats&) = default;
};

// What registration uploads. The sync client copies the fields into its
// request under the same names.
struct RegisterMaterial {
  std::string account_id;
  nlohmann::json kdf_params;  // KdfParams::to_json(): members alg, m_kib, p, t
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> wrapped_vault_key;                  // as stored
  std::optional<std::vector<std::uint8_t>> wrapped_by_recovery;  // none without recovery code
  std::vector<std::uint8_t> key_check;                          // as stored
  crypto::Key32 auth_key;
};

// A prepared password change: what the server needs to switch the account
// over, and the envelope `commit_wrapped_vault_key` stores afterwards.
struct PasswordChange {
  crypto::Key32 old_auth_key;
  crypto::Key32 new_auth_key;
  // The vault key sealed under the new password's key-encryption key, with
  // Aad::vault_key(account id).
  std::vector<std::uint8_t> wrapped_vault_key;
};

// The tag that stands for `type` in every record exchanged with the server:
// padded standard base64 of the first 16 bytes of
// HMAC-SHA256(vault key, "zq-type-tag:" + type name). Always 24 characters
// ending in "=="; the same for one type within an account, unrelated across
// accounts.
std::string type_tag(const crypto::Key32& vault_key, ItemType type);

// The type whose tag equals `tag` byte for byte (types tried in their fixed
// order); none for a tag of a type this program does not know, or one made
// under another key.
std::optional<ItemType> type_from_tag(const crypto::Key32& vault_key, std::string_view tag);

}  // namespace zq::vault
