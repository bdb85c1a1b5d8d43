/*
 * Turns item types into short strings keyed by the vault key, and back. A tag is the base64 of a
 * truncated HMAC-SHA256 over a fixed prefix and the type's name. An HMAC cannot be reversed, so a
 * lookup compares the given tag with that of each known type; TypeTags does this from a table
 * filled once.
 */
#include "type_tags.hpp"

#include <sodium.h>

#include <zq/core/secret_bytes.hpp>
#include <zq/core/vault_sync.hpp>
#include <zq/proto/b64.hpp>

namespace zq::vault {

namespace {

constexpr std::string_view kTagPrefix = "zq-type-tag:";
// The tag keeps the first half of the HMAC: 128 bits tell nine types apart
// and keep the tag short.
constexpr std::size_t kTagBytes = 16;

}  // namespace

std::string type_tag(const crypto::Key32& vault_key, ItemType type) {
  std::string message(kTagPrefix);
  message += item_type_name(type);
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  static_assert(crypto::Key32::size() == crypto_auth_hmacsha256_KEYBYTES);
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), vault_key.data());
  std::string tag = proto::b64::encode(std::span<const std::uint8_t>(mac, kTagBytes));
  core::secure_wipe(mac, sizeof mac);
  return tag;
}

std::optional<ItemType> type_from_tag(const crypto::Key32& vault_key, std::string_view tag) {
  for (ItemType type : kItemTypes) {
    if (type_tag(vault_key, type) == tag) return type;
  }
  return std::nullopt;
}

TypeTags::TypeTags(const crypto::Key32& vault_key) {
  // The enum value is the array slot, so each type in kItemTypes needs a value below
  // kItemTypes.size().
  for (ItemType type : kItemTypes) tags_[static_cast<std::size_t>(type)] = type_tag(vault_key, type);
}

std::optional<ItemType> TypeTags::type_of(std::string_view tag) const {
  for (ItemType type : kItemTypes) {
    if (tags_[static_cast<std::size_t>(type)] == tag) return type;
  }
  return std::nullopt;
}

}  // namespace zq::vault
