// Account keys shared with the sync server: the authentication key, the
// registration material, building a device's vault from the server's account
// bundle, and the two halves of a password change.
//
// None of these needs the vault key held in memory: they work on a locked
// vault as well and leave the lock state alone. They touch neither the items
// nor the network.
#include <algorithm>

#include "internal.hpp"
#include "zq/core/time.hpp"
#include "zq/core/vault.hpp"
#include "zq/core/vault_sync.hpp"
#include "zq/proto/account.hpp"

namespace zq::vault {
namespace {

using crypto::Aad;
using crypto::Key32;

std::vector<std::uint8_t> to_vector(const proto::Bytes& b) { return {b.begin(), b.end()}; }

// Derives the master key and proves it by opening the account's wrapped
// vault key (the remote copy is not tried). The vault key itself is wiped at
// once: only the proof is wanted.
VaultResult<crypto::MasterKey> proven_master_key(std::string_view password,
                                                 const crypto::SecretKey& secret_key,
                                                 const Account& account) {
  auto master = crypto::derive_master_key(password, secret_key, account.salt, account.kdf_params);
  if (!master) return std::unexpected(VaultError::Crypto(master.error()));
  // Whatever goes wrong here (wrong password, wrong Secret Key, a damaged
  // envelope) looks the same to the user.
  if (!Vault::unwrap_key(master->kek(), Aad::vault_key(account.id), account.wrapped_vault_key)) {
    return std::unexpected(VaultError::WrongCredentials());
  }
  return std::move(*master);
}

}  // namespace

VaultResult<Key32> Vault::derive_auth_key(std::string_view password,
                                          const crypto::SecretKey& secret_key) const {
  auto master = proven_master_key(password, secret_key, account_);
  if (!master) return std::unexpected(master.error());
  return master->auth_key();
}

VaultResult<RegisterMaterial> Vault::register_material(std::string_view password,
                                                       const crypto::SecretKey& secret_key) const {
  auto auth = derive_auth_key(password, secret_key);
  if (!auth) return std::unexpected(auth.error());
  return RegisterMaterial{
      .account_id = account_.id,
      .kdf_params = account_.kdf_params.to_json(),
      .salt = account_.salt,
      .wrapped_vault_key = account_.wrapped_vault_key,
      .wrapped_by_recovery = account_.wrapped_by_recovery,
      .key_check = account_.key_check,
      .auth_key = *auth,
  };
}

VaultResult<Vault> Vault::create_from_bundle(const std::filesystem::path& db_path,
                                             const proto::AccountBundle& bundle,
                                             std::string_view password,
                                             const crypto::SecretKey& secret_key) {
  // Prove the keys before the database file is touched, so that a wrong
  // password or a bad bundle leaves nothing behind on disk.
  auto params = crypto::KdfParams::from_json(bundle.kdf_params);
  if (!params) return std::unexpected(VaultError::Corrupt("kdf_params"));
  auto master = crypto::derive_master_key(password, secret_key, bundle.salt, *params);
  if (!master) return std::unexpected(VaultError::Crypto(master.error()));
  return create_from_bundle(db_path, bundle, *master);
}

VaultResult<Vault> Vault::create_from_bundle(const std::filesystem::path& db_path,
                                             const proto::AccountBundle& bundle,
                                             const crypto::MasterKey& master) {
  auto params = crypto::KdfParams::from_json(bundle.kdf_params);
  if (!params) return std::unexpected(VaultError::Corrupt("kdf_params"));
  Key32 key;
  {
    auto unwrapped = unwrap_key(master.kek(), Aad::vault_key(bundle.account_id),
                                bundle.wrapped_vault_key);
    if (!unwrapped) return std::unexpected(VaultError::WrongCredentials());
    key = *unwrapped;
  }
  {
    // Stricter than unlocking with a bare vault key: the text must match too.
    auto check = crypto::open(key, Aad(crypto::kKeyCheckLabel), bundle.key_check);
    if (!check || check->view() != kKeyCheckText) {
      return std::unexpected(VaultError::Corrupt("key_check"));
    }
  }

  auto db = open_and_migrate(db_path);
  if (!db) return std::unexpected(db.error());

  Account account{
      .id = bundle.account_id,
      .kdf_params = *params,
      .salt = to_vector(bundle.salt),
      .wrapped_vault_key = to_vector(bundle.wrapped_vault_key),
      .wrapped_by_recovery = std::nullopt,
      .key_check = to_vector(bundle.key_check),
      .last_password_unlock_at = core::now_ms(),
  };
  if (bundle.wrapped_by_recovery) account.wrapped_by_recovery = to_vector(*bundle.wrapped_by_recovery);
  if (auto r = insert_first_account(*db, account, bundle.email); !r) return std::unexpected(r.error());

  Vault vault(std::move(*db), std::move(account), blob_dir_for(db_path));
  if (auto r = vault.finish_unlock(std::move(key)); !r) return std::unexpected(r.error());
  return vault;
}

VaultResult<void> Vault::update_from_bundle(const proto::AccountBundle& bundle) {
  // Only a different wrapped key of this very account is worth keeping: it
  // is what the next password unlock falls back to after the password was
  // changed on another device.
  const bool newer_elsewhere =
      bundle.account_id == account_.id &&
      !std::ranges::equal(bundle.wrapped_vault_key, account_.wrapped_vault_key);
  auto st = newer_elsewhere
                ? db_.prepare("UPDATE account SET remote_wrapped_vault_key = ?2 WHERE id = ?1")
                : db_.prepare("UPDATE account SET remote_wrapped_vault_key = NULL WHERE id = ?1");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, account_.id);
  if (newer_elsewhere) st->bind(2, std::span<const std::uint8_t>(bundle.wrapped_vault_key));
  return db_result(st->run());
}

VaultResult<PasswordChange> Vault::prepare_password_change(std::string_view old_password,
                                                           std::string_view new_password,
                                                           const crypto::SecretKey& secret_key) const {
  const Aad aad = Aad::vault_key(account_.id);
  auto old_master =
      crypto::derive_master_key(old_password, secret_key, account_.salt, account_.kdf_params);
  if (!old_master) return std::unexpected(VaultError::Crypto(old_master.error()));
  auto key = unwrap_key(old_master->kek(), aad, account_.wrapped_vault_key);
  if (!key) return std::unexpected(VaultError::WrongCredentials());

  // Salt and parameters stay, so the key check, the recovery copy and the
  // Secret Key remain valid after the change.
  auto new_master =
      crypto::derive_master_key(new_password, secret_key, account_.salt, account_.kdf_params);
  if (!new_master) return std::unexpected(VaultError::Crypto(new_master.error()));
  auto wrapped = crypto::seal(new_master->kek(), aad, key->bytes());
  if (!wrapped) return std::unexpected(VaultError::Crypto(wrapped.error()));
  return PasswordChange{
      .old_auth_key = old_master->auth_key(),
      .new_auth_key = new_master->auth_key(),
      .wrapped_vault_key = std::move(*wrapped),
  };
}

VaultResult<void> Vault::commit_wrapped_vault_key(std::vector<std::uint8_t> wrapped) {
  const std::int64_t now = core::now_ms();
  auto st = db_.prepare(
      "UPDATE account SET wrapped_vault_key = ?1, remote_wrapped_vault_key = NULL,"
      " last_password_unlock_at = ?2 WHERE id = ?3");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, std::span<const std::uint8_t>(wrapped)).bind(2, now).bind(3, account_.id);
  if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
  account_.wrapped_vault_key = std::move(wrapped);
  account_.last_password_unlock_at = now;
  return {};
}

}  // namespace zq::vault
