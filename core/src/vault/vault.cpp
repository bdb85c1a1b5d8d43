// The Vault handle: opening, creating, unlocking and locking.
#include "zq/core/vault.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "internal.hpp"
#include "zq/core/time.hpp"
#include "zq/core/uuid.hpp"

namespace zq::vault {
namespace {

using core::sql::Db;
using crypto::Aad;
using crypto::Key32;


// Namespace of the deterministic ids of `stable_id`.
constexpr core::UuidBytes kStableIdNamespace = {0x6f, 0x1d, 0x3c, 0x2a, 0x8b, 0x4e, 0x5a, 0x7f,
                                                0x9c, 0x0d, 0x2e, 0x4b, 0x6a, 0x8c, 0x1f, 0x35};

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

VaultResult<Account> read_account(Db& db) {
  auto st = db.prepare(
      "SELECT id, kdf_params, salt, wrapped_vault_key, wrapped_by_recovery, key_check,"
      " last_password_unlock_at FROM account LIMIT 1");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(VaultError::Db(row.error()));
  if (!*row) return std::unexpected(VaultError::NotInitialized());
  auto params = crypto::KdfParams::from_text(st->text(1));
  if (!params) return std::unexpected(VaultError::Corrupt("kdf_params"));
  Account a;
  a.id = st->text(0);
  a.kdf_params = *params;
  a.salt = st->blob(2);
  a.wrapped_vault_key = st->blob(3);
  a.wrapped_by_recovery = st->opt_blob(4);
  a.key_check = st->blob(5);
  a.last_password_unlock_at = st->int64(6);
  return a;
}

VaultResult<Key32> derive_kek(std::string_view password, const crypto::SecretKey& sk, const Account& a) {
  auto master = crypto::derive_master_key(password, sk, a.salt, a.kdf_params);
  if (!master) return std::unexpected(VaultError::Crypto(master.error()));
  return master->kek();
}

}  // namespace

VaultResult<Db> open_and_migrate(const std::filesystem::path& path) {
  make_private_before_open(path);
  auto db = Db::open(path.string());
  if (!db) return std::unexpected(VaultError::Db(db.error()));
  if (auto m = migrate(*db); !m) return std::unexpected(VaultError::Db(m.error()));
  make_private_after_open(path);  // -wal and -shm exist once WAL is on
  return std::move(*db);
}

// AlreadyExists when the database holds an account row.
static VaultResult<void> expect_no_account(Db& db) {
  auto st = db.prepare("SELECT COUNT(*) FROM account");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(VaultError::Db(row.error()));
  if (*row && st->int64(0) > 0) return std::unexpected(VaultError::AlreadyExists());
  return {};
}

VaultResult<void> insert_first_account(Db& db, const Account& a, const std::optional<std::string>& email) {
  // The check and the insert under one write lock: of two creations on the
  // same file, exactly one writes its account.
  auto tx = core::sql::Transaction::begin_immediate(db);
  if (!tx) return std::unexpected(VaultError::Db(tx.error()));
  if (auto none = expect_no_account(db); !none) return none;
  if (auto r = insert_account(db, a, email); !r) return r;
  return db_result(tx->commit());
}

// The parameters are stored in our own text form, not the server's.
VaultResult<void> insert_account(Db& db, const Account& a, const std::optional<std::string>& email) {
  auto st = db.prepare(
      "INSERT INTO account (id, email, kdf_params, salt, wrapped_vault_key, wrapped_by_recovery,"
      " key_check, last_password_unlock_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, a.id)
      .bind(2, email)
      .bind(3, a.kdf_params.to_text())
      .bind(4, std::span<const std::uint8_t>(a.salt))
      .bind(5, std::span<const std::uint8_t>(a.wrapped_vault_key))
      .bind(6, a.wrapped_by_recovery)
      .bind(7, std::span<const std::uint8_t>(a.key_check))
      .bind(8, a.last_password_unlock_at);
  return db_result(st->run());
}

core::sql::DbError no_rows_error() { return {SQLITE_NOTFOUND, "Query returned no rows"}; }

Vault::Vault(Db db, Account account, std::filesystem::path blob_dir)
    : account_(std::move(account)), blob_dir_(std::move(blob_dir)), db_(std::move(db)) {}

// A moved-from handle is left locked, so no second copy of the key lingers.
Vault::Vault(Vault&& o) noexcept
    : account_(std::move(o.account_)),
      unlocked_(std::move(o.unlocked_)),
      blob_dir_(std::move(o.blob_dir_)),
      db_(std::move(o.db_)),
      unknown_rows_reported_(o.unknown_rows_reported_) {
  o.unlocked_.reset();
}

Vault& Vault::operator=(Vault&& o) noexcept {
  if (this != &o) {
    lock();
    account_ = std::move(o.account_);
    unlocked_ = std::move(o.unlocked_);
    blob_dir_ = std::move(o.blob_dir_);
    db_ = std::move(o.db_);
    unknown_rows_reported_ = o.unknown_rows_reported_;
    o.unlocked_.reset();
  }
  return *this;
}
Vault::~Vault() { lock(); }

VaultResult<Vault> Vault::open(const std::filesystem::path& db_path) {
  // Only a file that is certainly not there means "no vault yet". Anything
  // else we cannot examine is an error, so that nobody is invited to create
  // a new vault over one that merely could not be read.
  struct stat st{};
  if (::stat(db_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::unexpected(VaultError::NotInitialized());
    return std::unexpected(VaultError::Io(std::strerror(errno)));
  }
  auto db = open_and_migrate(db_path);
  if (!db) return std::unexpected(db.error());
  auto account = read_account(*db);
  if (!account) return std::unexpected(account.error());
  // Files of a write, import or purge that never finished are only known
  // as files no row names; opening is the one moment nothing is in flight.
  auto blob_dir = blob_dir_for(db_path);
  tidy_blob_folder(*db, blob_dir);
  return Vault(std::move(*db), std::move(*account), std::move(blob_dir));
}

VaultResult<CreatedVault> Vault::create(const std::filesystem::path& db_path, std::string_view password,
                                        std::optional<std::string> email, const crypto::KdfParams& params,
                                        bool with_recovery) {
  auto db = open_and_migrate(db_path);
  if (!db) return std::unexpected(db.error());
  // Checked now, so that an existing vault is reported before the slow key
  // derivation, and again when the account is written.
  if (auto none = expect_no_account(*db); !none) return std::unexpected(none.error());

  Account a;
  a.id = core::uuid_v7();
  a.kdf_params = params;
  a.salt.resize(16);
  {
    // Drawn like every key: one request to the OS entropy source.
    auto salt = Key32::generate();
    if (!salt) return std::unexpected(VaultError::Crypto(salt.error()));
    std::memcpy(a.salt.data(), salt->data(), a.salt.size());
  }
  auto secret_key = crypto::SecretKey::generate();
  if (!secret_key) return std::unexpected(VaultError::Crypto(secret_key.error()));
  auto vault_key = Key32::generate();
  if (!vault_key) return std::unexpected(VaultError::Crypto(vault_key.error()));

  {
    auto kek = derive_kek(password, *secret_key, a);
    if (!kek) return std::unexpected(kek.error());
    auto wrapped = crypto::seal(*kek, Aad::vault_key(a.id), vault_key->bytes());
    if (!wrapped) return std::unexpected(VaultError::Crypto(wrapped.error()));
    a.wrapped_vault_key = std::move(*wrapped);
  }
  std::optional<crypto::RecoveryCode> recovery;
  if (with_recovery) {
    auto code = crypto::RecoveryCode::generate();
    if (!code) return std::unexpected(VaultError::Crypto(code.error()));
    const Key32 wrapping = code->wrapping_key(a.salt);
    auto wrapped = crypto::seal(wrapping, Aad::vault_key_recovery(a.id), vault_key->bytes());
    if (!wrapped) return std::unexpected(VaultError::Crypto(wrapped.error()));
    a.wrapped_by_recovery = std::move(*wrapped);
    recovery = std::move(*code);
  }
  auto check = crypto::seal(*vault_key, Aad(crypto::kKeyCheckLabel), bytes_of(kKeyCheckText));
  if (!check) return std::unexpected(VaultError::Crypto(check.error()));
  a.key_check = std::move(*check);
  a.last_password_unlock_at = core::now_ms();

  if (auto r = insert_first_account(*db, a, email); !r) return std::unexpected(r.error());

  Vault vault(std::move(*db), std::move(a), blob_dir_for(db_path));
  if (auto r = vault.finish_unlock(std::move(*vault_key)); !r) return std::unexpected(r.error());
  return CreatedVault{std::move(vault), std::move(*secret_key), std::move(recovery)};
}

VaultResult<Key32> Vault::unwrap_key(const Key32& kek, const Aad& aad, std::span<const std::uint8_t> envelope) {
  auto plain = crypto::open(kek, aad, envelope);  // wiped when it leaves scope
  if (!plain) return std::unexpected(VaultError::Crypto(plain.error()));
  auto key = Key32::from_bytes(plain->span());
  if (!key) return std::unexpected(VaultError::Crypto(crypto::CryptoError::Format));
  return std::move(*key);
}

VaultResult<void> Vault::finish_unlock(Key32 key) {
  auto rows = read_sealed_rows();
  if (!rows) return std::unexpected(rows.error());  // `key` is wiped on return
  return finish_unlock(std::move(key), std::move(*rows));
}

VaultResult<void> Vault::finish_unlock(Key32 key, std::vector<SealedRow> rows) {
  // Rows of unknown types were passed over, so a newer device's item types
  // never lock the user out of the whole vault.
  auto summaries = summarise(key, std::move(rows));
  if (!summaries) return std::unexpected(summaries.error());
  install_unlocked(std::move(key), std::move(*summaries));
  return {};
}

void Vault::install_unlocked(Key32 key, LoadedIndex summaries) {
  unlocked_.reset();  // wipes a previous key first
  unlocked_.emplace();
  unlocked_->key = std::move(key);
  unlocked_->assign(std::move(summaries.index), std::move(summaries.haystacks));
}

VaultResult<void> Vault::update_account_unlock_time(std::int64_t now) {
  auto st = db_.prepare("UPDATE account SET last_password_unlock_at = ?1 WHERE id = ?2");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, now).bind(2, account_.id);
  if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
  account_.last_password_unlock_at = now;
  return {};
}

VaultResult<void> Vault::unlock_with_password(std::string_view password, const crypto::SecretKey& secret_key) {
  // The item rows are read while the key is derived: only opening them
  // needs the key, and reading them would otherwise follow the slow step.
  // Nothing else uses the connection until the reader is joined.
  std::optional<VaultResult<std::vector<SealedRow>>> rows;
  std::exception_ptr read_failed;
  VaultResult<Key32> kek = std::unexpected(VaultError::Locked());
  {
    std::jthread reader;
    auto read = [&]() noexcept {
      try {
        rows = read_sealed_rows();
      } catch (...) {
        read_failed = std::current_exception();
      }
    };
    try {
      reader = std::jthread(read);
    } catch (const std::system_error&) {
      // No thread to be had: the rows are read after the derivation.
    }
    kek = derive_kek(password, secret_key, account_);
  }  // joined
  if (read_failed) std::rethrow_exception(read_failed);
  if (!kek) return std::unexpected(kek.error());
  const Aad aad = Aad::vault_key(account_.id);

  auto key = unwrap_key(*kek, aad, account_.wrapped_vault_key);
  if (!key) {
    // The password may have been changed on another device: try the copy
    // the server delivered, and make it the main copy when it opens.
    std::optional<std::vector<std::uint8_t>> remote;
    {
      auto st = db_.prepare("SELECT remote_wrapped_vault_key FROM account WHERE id = ?1");
      if (!st) return std::unexpected(VaultError::Db(st.error()));
      st->bind(1, account_.id);
      auto row = st->step();
      if (!row) return std::unexpected(VaultError::Db(row.error()));
      if (!*row) return std::unexpected(VaultError::Db(no_rows_error()));
      remote = st->opt_blob(0);
    }
    if (!remote) return std::unexpected(VaultError::WrongCredentials());
    key = unwrap_key(*kek, aad, *remote);
    if (!key) return std::unexpected(VaultError::WrongCredentials());
    auto st = db_.prepare(
        "UPDATE account SET wrapped_vault_key = ?1, remote_wrapped_vault_key = NULL WHERE id = ?2");
    if (!st) return std::unexpected(VaultError::Db(st.error()));
    st->bind(1, std::span<const std::uint8_t>(*remote)).bind(2, account_.id);
    if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
    account_.wrapped_vault_key = std::move(*remote);
  }
  if (!rows) rows = read_sealed_rows();  // no reader thread could be had

  // The unlock time is written while the rows are opened: neither needs the
  // other, and the write waits for the disk. A failed write still fails the
  // unlock, and the time is written even when a row then fails to open, as
  // when one followed the other.
  VaultResult<void> stamped;
  std::exception_ptr write_failed;
  std::optional<VaultResult<LoadedIndex>> summaries;
  {
    std::jthread writer;
    auto write = [&]() noexcept {
      try {
        stamped = update_account_unlock_time(core::now_ms());
      } catch (...) {
        write_failed = std::current_exception();
      }
    };
    try {
      writer = std::jthread(write);
    } catch (const std::system_error&) {
      write();
    }
    if (*rows) summaries = summarise(*key, std::move(**rows));
  }  // joined
  if (write_failed) std::rethrow_exception(write_failed);
  if (!stamped) return stamped;
  if (!*rows) return std::unexpected(rows->error());  // the key is wiped on return
  if (!*summaries) return std::unexpected(summaries->error());
  install_unlocked(std::move(*key), std::move(**summaries));
  return {};
}

VaultResult<void> Vault::rewrap_with_password(const Key32& key, std::string_view new_password,
                                              const crypto::SecretKey& secret_key) {
  auto kek = derive_kek(new_password, secret_key, account_);
  if (!kek) return std::unexpected(kek.error());
  auto wrapped = crypto::seal(*kek, Aad::vault_key(account_.id), key.bytes());
  if (!wrapped) return std::unexpected(VaultError::Crypto(wrapped.error()));
  const std::int64_t now = core::now_ms();
  auto st = db_.prepare(
      "UPDATE account SET wrapped_vault_key = ?1, last_password_unlock_at = ?2 WHERE id = ?3");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, std::span<const std::uint8_t>(*wrapped)).bind(2, now).bind(3, account_.id);
  if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
  account_.wrapped_vault_key = std::move(*wrapped);
  account_.last_password_unlock_at = now;
  return {};
}

VaultResult<void> Vault::recover(const crypto::RecoveryCode& code, const crypto::SecretKey& secret_key,
                                 std::string_view new_password) {
  if (!account_.wrapped_by_recovery) return std::unexpected(VaultError::WrongRecoveryCode());
  auto key = unwrap_key(code.wrapping_key(account_.salt), Aad::vault_key_recovery(account_.id),
                        *account_.wrapped_by_recovery);
  if (!key) return std::unexpected(VaultError::WrongRecoveryCode());
  if (auto r = rewrap_with_password(*key, new_password, secret_key); !r) return r;
  return finish_unlock(std::move(*key));
}

VaultResult<void> Vault::unlock_with_vault_key(Key32 key) {
  if (!crypto::open(key, Aad(crypto::kKeyCheckLabel), account_.key_check))
    return std::unexpected(VaultError::WrongCredentials());  // `key` is wiped on return
  return finish_unlock(std::move(key));
}

void Vault::lock() noexcept { unlocked_.reset(); }

VaultResult<const Key32*> Vault::vault_key() const {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  return &unlocked_->key;
}

const std::vector<ItemSummary>* Vault::index() const noexcept { return unlocked_ ? &unlocked_->index : nullptr; }

VaultResult<std::string> Vault::install_id() {
  std::optional<std::string> stored;
  {
    auto st = db_.prepare("SELECT install_id FROM account LIMIT 1");
    if (!st) return std::unexpected(VaultError::Db(st.error()));
    auto row = st->step();
    if (!row) return std::unexpected(VaultError::Db(row.error()));
    if (!*row) return std::unexpected(VaultError::Db(no_rows_error()));
    stored = st->opt_text(0);
  }
  if (stored) return *stored;
  std::string id = core::uuid_v7();
  auto st = db_.prepare("UPDATE account SET install_id = ?1 WHERE id = ?2");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, id).bind(2, account_.id);
  if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
  return id;
}

std::string Vault::stable_id(std::string_view key) const {
  std::string name = account_.id;
  name.push_back('\0');
  name.append(key);
  return core::uuid_v5(kStableIdNamespace, name);
}

}  // namespace zq::vault
