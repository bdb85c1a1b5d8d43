/*
 * Takes a vault file through creation, opening, unlocking, recovery and moves of its handle. Most
 * tests build a fixture that holds a new, unlocked vault, then open a second handle on the same
 * database file. That handle starts locked, and handles share only what has been written to the
 * file, so what it sees proves what was stored. Raw SQL confirms column values and plants states
 * such as bad parameters or a second wrapped key. Where a test unlocks, it must pass the fixture's
 * password together with its secret key, since neither is enough alone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <thread>

#include "fixture.hpp"

using namespace zq::vault;
using namespace zq::vault::testing;
using zq::crypto::Key32;
using zq::crypto::SecretKey;
using Kind = VaultError::Kind;

namespace {

const nlohmann::json kNote = {{"title", "hello"}, {"text", "body"}};

// Wraps `key` under a password exactly as the vault does (for the
// remote-copy fallback fixture).
std::vector<std::uint8_t> wrap_for(const Account& a, std::string_view password, const SecretKey& sk,
                                   const Key32& key) {
  // The account's own salt and parameters are used, so a later unlock with this password and
  // secret key derives the same wrapping key. The account id goes into the sealed data's
  // associated data, so the copy opens only for that account.
  auto master = zq::crypto::derive_master_key(password, sk, a.salt, a.kdf_params);
  EXPECT_TRUE(master);
  auto sealed = zq::crypto::seal(master->kek(), zq::crypto::Aad::vault_key(a.id), key.bytes());
  EXPECT_TRUE(sealed);
  return *sealed;
}

// `column` is spliced into the SQL unchanged, so pass only a literal column name. There is no
// WHERE because the table holds one account. Each byte becomes two hex digits, high half first:
// 0x3c gives "3c". An empty vector stores an empty blob, not NULL.
void set_blob(const std::filesystem::path& db, const char* column, const std::vector<std::uint8_t>& v) {
  std::string hex;
  static const char* d = "0123456789abcdef";
  for (auto b : v) hex += {d[b >> 4], d[b & 15]};
  sql_exec(db, std::string("UPDATE account SET ") + column + " = x'" + hex + "'");
}

}  // namespace

TEST(VaultOpen, MissingFileIsNotInitializedAndNothingIsCreated) {
  TempDir dir;
  auto r = Vault::open(dir / "vault.db");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::NotInitialized);
  // The message is compared in full because it is the text a user reads.
  EXPECT_EQ(r.error().message(), "本地保险库尚未创建");
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.db"));
}

TEST(VaultOpen, UnreadablePathIsAnErrorNotAMissingVault) {
  TempDir dir;
  // A symlink loop and an over-long name cannot be examined: that must not
  // read as "no vault yet", or the user would be offered to create one.
  std::filesystem::create_symlink("loop.db", dir / "loop.db");
  // 300 characters exceed the usual limit of 255 bytes for one file name, so the lookup itself
  // fails instead of reporting an absent file.
  const std::string long_name(300, 'x');
  for (const auto& p : {dir / "loop.db", dir / long_name}) {
    auto r = Vault::open(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Io) << p;
    EXPECT_TRUE(r.error().message().starts_with("读写文件失败：")) << r.error().message();
  }
}

TEST(VaultOpen, FileWithoutAccountOrWithBadParams) {
  TempDir dir;
  const auto path = dir / "vault.db";
  {
    // The inner scope closes this connection before the vault opens the file. Migration creates
    // the tables but no account row, which must read the same as a missing vault.
    auto db = zq::core::sql::Db::open(path.string());
    ASSERT_TRUE(db && migrate(*db));
  }
  auto r = Vault::open(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::NotInitialized);

  // Only kdf_params matters here: the error names that column, and it comes from open, before any
  // password is given.
  sql_exec(path, "INSERT INTO account (id, kdf_params, salt, wrapped_vault_key, key_check,"
                 " last_password_unlock_at) VALUES ('a', 'not json', x'00', x'00', x'00', 0)");
  r = Vault::open(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Corrupt("kdf_params"));
  EXPECT_EQ(r.error().message(), "数据损坏：kdf_params");
}

TEST(VaultOpen, GarbageFileIsADatabaseError) {
  TempDir dir;
  {
    // The scope closes the stream, so all 200 bytes are on disk before the open. They lack
    // SQLite's file header, and an existing file of another format must not pass for a vault yet
    // to be created.
    std::ofstream f(dir / "vault.db");
    f << std::string(200, 'z');
  }
  auto r = Vault::open(dir / "vault.db");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Db);
  EXPECT_TRUE(r.error().message().starts_with("数据库错误：")) << r.error().message();
}

TEST(VaultCreate, CreatesUnlockedAndReopensLocked) {
  CreatedFixture f(/*with_recovery=*/false);
  Vault& v = *f.vault;
  EXPECT_TRUE(v.is_unlocked());
  EXPECT_FALSE(f.recovery);
  EXPECT_EQ(v.account().id.size(), 36u);
  // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, which holds the UUID
  // version: here 7.
  EXPECT_EQ(v.account().id[14], '7');
  EXPECT_EQ(v.account().salt.size(), 16u);
  EXPECT_EQ(v.blob_dir(), f.dir / "blobs");
  EXPECT_EQ(sql_text(f.db, "SELECT email FROM account"), "me@example.com");
  EXPECT_EQ(sql_text(f.db, "SELECT kdf_params FROM account"), R"({"alg":"argon2id","m_kib":65536,"t":1,"p":1})");
  EXPECT_EQ(sql_text(f.db, "SELECT count(*) FROM account WHERE wrapped_by_recovery IS NULL"), "1");
  ASSERT_TRUE(v.create_item(ItemType::Note, kNote));

  auto reopened = Vault::open(f.db);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->is_unlocked());
  EXPECT_EQ(reopened->list(std::nullopt).error().kind, Kind::Locked);
  ASSERT_TRUE(reopened->unlock_with_password("correct horse", f.secret_key));
  EXPECT_EQ(reopened->list(std::nullopt)->size(), 1u);
  EXPECT_EQ(reopened->account().id, v.account().id);
}

TEST(VaultCreate, SecondCreateOnSamePathFails) {
  CreatedFixture f;
  // Id and wrapped key are recorded together, so a refused second create that still replaced
  // either one would show up at the end.
  const std::string before = sql_text(f.db, "SELECT id || hex(wrapped_vault_key) FROM account");
  auto again = Vault::create(f.db, "other", std::nullopt, cheap_kdf(), true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::AlreadyExists);
  EXPECT_EQ(sql_text(f.db, "SELECT id || hex(wrapped_vault_key) FROM account"), before);
}

TEST(VaultCreate, TwoCreationsAtOnceOnOneFileMakeOneAccount) {
  // Two connections on one real file, both past the first check before
  // either has written (the key derivation between takes far longer than
  // starting two threads).
  TempDir dir;
  const auto path = dir / "vault.db";
  std::latch start(2);
  // Each thread fills only its own slot and the slots are read after the joins, so no lock is
  // needed. The optional lets the array exist before there are results.
  std::optional<VaultResult<CreatedVault>> results[2];
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      result.emplace(Vault::create(path, "pw", std::nullopt, cheap_kdf(), false));
    });
  }
  for (auto& t : threads) t.join();

  // Either thread may win, so the test counts successes instead of naming one. The winner's id
  // must match the stored row, which shows that the loser did not overwrite it.
  int created = 0;
  for (auto& result : results) {
    auto& r = *result;
    if (r) {
      ++created;
      EXPECT_EQ(r->vault.account().id, sql_text(path, "SELECT id FROM account"));
    } else {
      EXPECT_EQ(r.error().kind, Kind::AlreadyExists) << r.error().message();
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(sql_int(path, "SELECT COUNT(*) FROM account"), 1);
}

TEST(VaultCreate, BadParamsLeaveFileWithoutAccountThatCanBeCreatedLater) {
  TempDir dir;
  const auto path = dir / "vault.db";
  auto bad = Vault::create(path, "pw", std::nullopt, {zq::crypto::KdfAlg::Argon2id, 1024, 1, 1}, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), VaultError::Crypto(zq::crypto::CryptoError::Kdf));
  // The failed create leaves a file behind, yet it must still read as having no account, so that
  // the next create on the same path can succeed.
  EXPECT_EQ(Vault::open(path).error().kind, Kind::NotInitialized);
  EXPECT_TRUE(Vault::create(path, "pw", std::nullopt, cheap_kdf(), false));
}

TEST(VaultUnlock, WrongPasswordOrSecretKeyAndLocking) {
  CreatedFixture f;
  auto v = Vault::open(f.db);
  ASSERT_TRUE(v);
  // A wrong password and a wrong secret key give the same kind of error, so the caller cannot tell
  // which of the two was wrong.
  EXPECT_EQ(v->unlock_with_password("wrong", f.secret_key).error().kind, Kind::WrongCredentials);
  EXPECT_EQ(v->unlock_with_password("correct horse", *SecretKey::generate()).error().kind, Kind::WrongCredentials);
  EXPECT_FALSE(v->is_unlocked());
  const auto before = v->account().last_password_unlock_at;
  ASSERT_TRUE(v->unlock_with_password("correct horse", f.secret_key));
  // Not strictly greater: creation and unlock may fall on the same clock reading.
  EXPECT_GE(v->account().last_password_unlock_at, before);
  EXPECT_EQ(sql_int(f.db, "SELECT last_password_unlock_at FROM account"), v->account().last_password_unlock_at);
  EXPECT_TRUE(v->vault_key());
  v->lock();
  v->lock();  // harmless twice
  EXPECT_EQ(v->vault_key().error(), VaultError::Locked());
  EXPECT_EQ(v->index(), nullptr);
}

TEST(VaultUnlock, NfkcEquivalentPasswordUnlocks) {
  // NFKC folds the full-width letters to plain ones and joins e with U+0301 into é, so both
  // spellings derive the same key.
  CreatedFixture f(false, "Ｐａｓｓ\u00e9");  // full-width letters, composed é
  auto v = Vault::open(f.db);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->unlock_with_password("Passe\u0301", f.secret_key));
}

TEST(VaultUnlock, RemoteCopyIsFallbackAndIsPromoted) {
  CreatedFixture f;
  const Key32 key = **f.vault->vault_key();
  const Account account = f.vault->account();
  // The file now holds one vault key wrapped twice: the local copy under the first password, the
  // remote copy under "password B".
  set_blob(f.db, "remote_wrapped_vault_key", wrap_for(account, "password B", f.secret_key, key));

  {  // Password A still works and leaves the remote copy in place.
    auto v = Vault::open(f.db);
    ASSERT_TRUE(v->unlock_with_password("correct horse", f.secret_key));
    // Unlocking with the local copy must not discard the remote one, or password B would stop
    // working before its first use.
    EXPECT_EQ(sql_int(f.db, "SELECT remote_wrapped_vault_key IS NOT NULL FROM account"), 1);
  }
  {  // Password B opens the remote copy and promotes it.
    auto v = Vault::open(f.db);
    ASSERT_TRUE(v->unlock_with_password("password B", f.secret_key));
    EXPECT_EQ(sql_int(f.db, "SELECT remote_wrapped_vault_key IS NULL FROM account"), 1);
    EXPECT_EQ(**v->vault_key(), key);
  }
  auto v = Vault::open(f.db);
  // Promotion replaced the local copy, so nothing in the file opens with the first password any
  // more.
  EXPECT_EQ(v->unlock_with_password("correct horse", f.secret_key).error().kind, Kind::WrongCredentials);
  EXPECT_TRUE(v->unlock_with_password("password B", f.secret_key));
}

TEST(VaultRecover, NewPasswordWorksOldFailsCodeStaysValid) {
  CreatedFixture f(/*with_recovery=*/true);
  ASSERT_TRUE(f.recovery);
  ASSERT_TRUE(f.vault->create_item(ItemType::Note, kNote));
  f.vault.reset();

  auto v = Vault::open(f.db);
  auto wrong = zq::crypto::RecoveryCode::generate();
  EXPECT_EQ(v->recover(*wrong, f.secret_key, "new pw").error(), VaultError::WrongRecoveryCode());
  ASSERT_TRUE(v->recover(*f.recovery, f.secret_key, "new pw"));
  EXPECT_TRUE(v->is_unlocked());
  // The item made before recovery is still listed: recovery wraps the existing vault key anew and
  // does not make a fresh one.
  EXPECT_EQ(v->list(std::nullopt)->size(), 1u);

  auto again = Vault::open(f.db);
  EXPECT_EQ(again->unlock_with_password("correct horse", f.secret_key).error().kind, Kind::WrongCredentials);
  ASSERT_TRUE(again->unlock_with_password("new pw", f.secret_key));
  again->lock();
  EXPECT_TRUE(again->recover(*f.recovery, f.secret_key, "third pw"));
}

TEST(VaultRecover, VaultWithoutRecoveryCode) {
  CreatedFixture f(/*with_recovery=*/false);
  auto code = zq::crypto::RecoveryCode::generate();
  auto r = f.vault->recover(*code, f.secret_key, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "恢复码不正确或未设置");
}

TEST(VaultUnlock, WithVaultKey) {
  CreatedFixture f;
  const Key32 key = **f.vault->vault_key();
  auto v = Vault::open(f.db);
  EXPECT_EQ(v->unlock_with_vault_key(*Key32::generate()).error().kind, Kind::WrongCredentials);
  EXPECT_FALSE(v->is_unlocked());
  // The stamp records password unlocks only, so unlocking with the raw key must leave it
  // unchanged.
  const auto stamp = sql_int(f.db, "SELECT last_password_unlock_at FROM account");
  ASSERT_TRUE(v->unlock_with_vault_key(key));
  EXPECT_TRUE(v->is_unlocked());
  EXPECT_EQ(sql_int(f.db, "SELECT last_password_unlock_at FROM account"), stamp);
}

TEST(VaultIds, InstallIdIsStableAndWorksLocked) {
  CreatedFixture f;
  auto v = Vault::open(f.db);
  auto a = v->install_id();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 36u);
  // This handle is never unlocked. Asking twice, and again through a fresh handle, shows that the
  // id is kept in the file and not made per call or per handle.
  EXPECT_EQ(*v->install_id(), *a);
  auto reopened = Vault::open(f.db);
  EXPECT_EQ(*reopened->install_id(), *a);
}

TEST(VaultIds, StableIdDependsOnAccountAndKey) {
  CreatedFixture one;
  CreatedFixture two;
  const std::string id = one.vault->stable_id("repo:work");
  EXPECT_EQ(id, Vault::open(one.db)->stable_id("repo:work"));  // same account, other handle
  EXPECT_NE(id, two.vault->stable_id("repo:work"));
  EXPECT_NE(id, one.vault->stable_id("repo:home"));
  EXPECT_EQ(id[14], '5');
  // Independent computation: UUID v5 of account id, NUL, key.
  auto ns = zq::core::uuid_parse("6f1d3c2a-8b4e-5a7f-9c0d-2e4b6a8c1f35");
  // The NUL is appended by push_back because += with a C string stops at the first NUL and would
  // add nothing.
  std::string name = one.vault->account().id;
  name.push_back('\0');
  name += "repo:work";
  EXPECT_EQ(id, zq::core::uuid_v5(*ns, name));
}

TEST(VaultHandle, MovesIntoOptionalAndUniquePtr) {
  CreatedFixture f;
  std::optional<Vault> slot;
  // The unlocked state moves with the handle. The fixture's vault is moved from here and must not
  // be used afterwards.
  slot.emplace(std::move(*f.vault));
  EXPECT_TRUE(slot->is_unlocked());
  auto owned = std::make_unique<Vault>(std::move(*slot));
  EXPECT_TRUE(owned->create_item(ItemType::Note, kNote));
  EXPECT_EQ(owned->list(std::nullopt)->size(), 1u);
}

TEST(VaultBlobDir, BesideTheDatabase) {
  EXPECT_EQ(blob_dir_for("/a/b/vault.db"), std::filesystem::path("/a/b/blobs"));
  // A bare file name has an empty parent path, so the current directory is written out as ".".
  EXPECT_EQ(blob_dir_for("vault.db"), std::filesystem::path("./blobs"));
}
