// Keys shared with the sync server: authentication key, registration
// material, a device built from the account bundle, bundle updates and the
// two-step password change.
#include <gtest/gtest.h>

#include "sync_fixture.hpp"

using namespace zq::vault;
using namespace zq::vault::testing;
using zq::crypto::Aad;
using zq::crypto::Key32;
using Kind = VaultError::Kind;

namespace {

std::vector<std::uint8_t> to_vec(const zq::proto::Bytes& b) { return {b.begin(), b.end()}; }

// A different wrapped vault key of the account in `f`, sealed under `password`
// (what the server holds after a password change on another device).
std::vector<std::uint8_t> rewrapped(CreatedFixture& f, std::string_view password) {
  auto change = f.vault->prepare_password_change(kPassword, password, f.secret_key);
  if (!change) throw std::runtime_error(change.error().message());
  return change->wrapped_vault_key;
}

TEST(AuthKey, StableAcrossCallsAndDevicesAndUnlikeTheKek) {
  TwoDevices d;
  auto first = d.a.derive_auth_key(kPassword, d.a_fix.secret_key);
  ASSERT_TRUE(first) << first.error().message();
  d.a.lock();  // needs only the account record
  auto again = d.a.derive_auth_key(kPassword, d.a_fix.secret_key);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*first, *again);
  EXPECT_FALSE(d.a.is_unlocked());
  auto on_b = d.b().derive_auth_key(kPassword, d.a_fix.secret_key);
  ASSERT_TRUE(on_b) << on_b.error().message();
  EXPECT_EQ(*first, *on_b);

  auto master = zq::crypto::derive_master_key(kPassword, d.a_fix.secret_key, d.a.account().salt,
                                              d.a.account().kdf_params);
  ASSERT_TRUE(master);
  EXPECT_FALSE(master->kek() == *first);
  EXPECT_EQ(master->auth_key(), *first);
}

TEST(AuthKey, WrongCredentialsEvenWhenTheRemoteCopyWouldOpen) {
  CreatedFixture f(false, kPassword);
  Vault& v = *f.vault;
  // The server holds the key under "new password"; it is not tried here.
  zq::proto::AccountBundle bundle = bundle_of(v, kPassword, f.secret_key);
  const auto other = rewrapped(f, "new password");
  bundle.wrapped_vault_key.assign(other.begin(), other.end());
  ASSERT_TRUE(v.update_from_bundle(bundle));
  ASSERT_NE(sql_text(f.db, "SELECT hex(remote_wrapped_vault_key) FROM account"), "");

  auto r = v.derive_auth_key("new password", f.secret_key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::WrongCredentials);
  EXPECT_EQ(r.error().message(), "主密码或 Secret Key 不正确");
  auto other_sk = zq::crypto::SecretKey::generate();
  ASSERT_TRUE(other_sk);
  EXPECT_EQ(v.derive_auth_key(kPassword, *other_sk).error().kind, Kind::WrongCredentials);
  EXPECT_EQ(v.register_material("nope", f.secret_key).error().kind, Kind::WrongCredentials);
}

TEST(RegisterMaterial, CopiesTheAccountRecord) {
  for (bool with_recovery : {false, true}) {
    CreatedFixture f(with_recovery, kPassword);
    const Account& acc = f.vault->account();
    auto m = f.vault->register_material(kPassword, f.secret_key);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->account_id, acc.id);
    EXPECT_EQ(m->kdf_params.dump(), R"({"alg":"argon2id","m_kib":65536,"p":1,"t":1})");
    EXPECT_EQ(m->salt, acc.salt);
    EXPECT_EQ(m->wrapped_vault_key, acc.wrapped_vault_key);
    EXPECT_EQ(m->wrapped_by_recovery, acc.wrapped_by_recovery);
    EXPECT_EQ(m->wrapped_by_recovery.has_value(), with_recovery);
    EXPECT_EQ(m->key_check, acc.key_check);
    EXPECT_EQ(m->auth_key, *f.vault->derive_auth_key(kPassword, f.secret_key));
  }
}

TEST(CreateFromBundle, BuildsAnUnlockedUnlinkedVaultOfTheSameAccount) {
  CreatedFixture a(true, kPassword);
  ASSERT_TRUE(a.vault->create_item(ItemType::Note, {{"title", "kept on a"}}));
  TempDir dir;
  const auto db = dir / "vault.db";
  auto bundle = bundle_of(*a.vault, kPassword, a.secret_key);
  // The server may send the parameters in any accepted form; ours is stored.
  bundle.kdf_params = nlohmann::json::parse(R"({"t":1,"p":1,"m_kib":65536,"alg":{"argon2id":null}})");

  auto b = Vault::create_from_bundle(db, bundle, kPassword, a.secret_key);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_TRUE(b->is_unlocked());
  EXPECT_TRUE(b->index()->empty());  // items arrive with the first pull
  EXPECT_EQ(b->account().id, a.vault->account().id);
  EXPECT_EQ(b->account().wrapped_by_recovery, a.vault->account().wrapped_by_recovery);
  EXPECT_EQ(b->stable_id("x"), a.vault->stable_id("x"));
  EXPECT_EQ(sql_text(db, "SELECT kdf_params FROM account"),
            R"({"alg":"argon2id","m_kib":65536,"t":1,"p":1})");
  EXPECT_EQ(sql_text(db, "SELECT email FROM account"), "me@example.com");
  EXPECT_EQ(sql_int(db, "SELECT last_seen_revision FROM account"), 0);
  EXPECT_EQ(sql_int(db, "SELECT count(*) FROM account WHERE server_url IS NULL AND device_id IS NULL"
                        " AND role IS NULL AND last_sync_at IS NULL"), 1);
  auto link = b->remote();
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->has_value());

  // The new device opens again by password and by the recovery code.
  b->lock();
  EXPECT_TRUE(b->unlock_with_password(kPassword, a.secret_key));
  EXPECT_TRUE(b->recover(*a.recovery, a.secret_key, kPassword));
}

TEST(CreateFromBundle, BadCredentialsOrBundleLeaveNoFile) {
  CreatedFixture a(false, kPassword);
  const auto good = bundle_of(*a.vault, kPassword, a.secret_key);

  // A key check that opens under the right vault key but holds other text.
  zq::proto::AccountBundle wrong_text = good;
  {
    Key32 key = **a.vault->vault_key();
    const std::string text = "zq-key-check-v2";
    auto sealed = zq::crypto::seal(key, Aad(zq::crypto::kKeyCheckLabel),
                                   {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    ASSERT_TRUE(sealed);
    wrong_text.key_check.assign(sealed->begin(), sealed->end());
  }
  zq::proto::AccountBundle short_check = good;
  short_check.key_check.resize(40);
  zq::proto::AccountBundle bad_params = good;
  bad_params.kdf_params = nlohmann::json::parse(R"({"alg":"argon2id","m_kib":65536,"t":1})");
  zq::proto::AccountBundle weak_params = good;
  weak_params.kdf_params = nlohmann::json::parse(R"({"alg":"argon2id","m_kib":1024,"t":1,"p":1})");
  // Costs no vault is made with; a server could send them all the same.
  zq::proto::AccountBundle endless = good;
  endless.kdf_params = nlohmann::json::parse(R"({"alg":"argon2id","m_kib":65536,"t":4294967295,"p":1})");
  zq::proto::AccountBundle slow = good;
  slow.kdf_params = nlohmann::json::parse(R"({"alg":"argon2id","m_kib":65536,"t":65,"p":1})");
  zq::proto::AccountBundle greedy = good;
  greedy.kdf_params = nlohmann::json::parse(R"({"alg":"argon2id","m_kib":4194305,"t":1,"p":1})");
  zq::proto::AccountBundle other_account = good;
  other_account.account_id = "0190f0f0-0000-7000-8000-000000000000";

  struct Case {
    const char* name;
    const zq::proto::AccountBundle* bundle;
    const char* password;
    std::string message;
  };
  const Case cases[] = {
      {"wrong password", &good, "wrong", "主密码或 Secret Key 不正确"},
      {"other account id", &other_account, kPassword, "主密码或 Secret Key 不正确"},
      {"key check text", &wrong_text, kPassword, "数据损坏：key_check"},
      {"key check too short", &short_check, kPassword, "数据损坏：key_check"},
      {"params unreadable", &bad_params, kPassword, "数据损坏：kdf_params"},
      {"params too weak", &weak_params, kPassword, "KDF 参数无效"},
      {"time cost without bound", &endless, kPassword, "KDF 参数无效"},
      {"time cost over 64", &slow, kPassword, "KDF 参数无效"},
      {"memory over 4 GiB", &greedy, kPassword, "KDF 参数无效"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto db = dir / "vault.db";
    auto r = Vault::create_from_bundle(db, *c.bundle, c.password, a.secret_key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name;
  }
}

TEST(KdfCost, BoundsHoldForEveryDerivation) {
  using zq::crypto::KdfAlg;
  using zq::crypto::KdfParams;
  const struct {
    KdfParams params;
    bool valid;
  } cases[] = {
      {{KdfAlg::Argon2id, 65536, 1, 1}, true},
      {{KdfAlg::Argon2id, 4194304, 64, 16}, true},  // the largest cost taken
      {{KdfAlg::Argon2id, 65535, 1, 1}, false},
      {{KdfAlg::Argon2id, 4194305, 1, 1}, false},
      {{KdfAlg::Argon2id, 65536, 0, 1}, false},
      {{KdfAlg::Argon2id, 65536, 65, 1}, false},
      {{KdfAlg::Argon2id, 65536, 1, 0}, false},
      {{KdfAlg::Argon2id, 65536, 1, 17}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.to_text());
    EXPECT_EQ(c.params.validate().has_value(), c.valid);
    if (!c.valid) {
      // Refused before any work, wherever the parameters came from.
      auto master = zq::crypto::derive_master_key("pw", *zq::crypto::SecretKey::generate(),
                                                  std::vector<std::uint8_t>(16, 1), c.params);
      ASSERT_FALSE(master);
      EXPECT_EQ(master.error(), zq::crypto::CryptoError::Kdf);
    }
  }
}

TEST(CreateFromBundle, ExistingAccountIsLeftAlone) {
  CreatedFixture a(false, kPassword);
  CreatedFixture other(false, "other");
  const std::string before = sql_text(other.db, "SELECT id || hex(wrapped_vault_key) FROM account");
  auto r = Vault::create_from_bundle(other.db, bundle_of(*a.vault, kPassword, a.secret_key),
                                     kPassword, a.secret_key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::AlreadyExists);
  EXPECT_EQ(sql_text(other.db, "SELECT id || hex(wrapped_vault_key) FROM account"), before);
  EXPECT_EQ(sql_int(other.db, "SELECT count(*) FROM account"), 1);
}

TEST(UpdateFromBundle, KeepsOnlyADifferentKeyOfThisAccount) {
  CreatedFixture f(false, kPassword);
  Vault& v = *f.vault;
  const auto same = bundle_of(v, kPassword, f.secret_key);
  auto changed = same;
  const auto other_key = rewrapped(f, "new password");
  changed.wrapped_vault_key.assign(other_key.begin(), other_key.end());
  auto foreign = changed;
  foreign.account_id = "0190f0f0-0000-7000-8000-000000000000";
  const std::string remote_hex = "SELECT CASE WHEN remote_wrapped_vault_key IS NULL THEN 'NULL'"
      " ELSE hex(remote_wrapped_vault_key) END FROM account";

  ASSERT_TRUE(v.update_from_bundle(changed));
  EXPECT_EQ(sql_text(f.db, remote_hex), upper_hex(changed.wrapped_vault_key));
  ASSERT_TRUE(v.update_from_bundle(foreign));
  EXPECT_EQ(sql_text(f.db, remote_hex), "NULL");
  ASSERT_TRUE(v.update_from_bundle(changed));
  ASSERT_TRUE(v.update_from_bundle(same));
  EXPECT_EQ(sql_text(f.db, remote_hex), "NULL");
  EXPECT_EQ(v.account().wrapped_vault_key, to_vec(same.wrapped_vault_key));  // memory untouched
}

TEST(PasswordChange, TakesEffectOnlyWhenCommitted) {
  CreatedFixture f(true, kPassword);
  Vault& v = *f.vault;
  const auto stored = v.account().wrapped_vault_key;
  const auto old_auth = *v.derive_auth_key(kPassword, f.secret_key);

  auto change = v.prepare_password_change(kPassword, "new password", f.secret_key);
  ASSERT_TRUE(change) << change.error().message();
  EXPECT_EQ(change->old_auth_key, old_auth);
  EXPECT_FALSE(change->new_auth_key == old_auth);
  EXPECT_EQ(v.account().wrapped_vault_key, stored);  // nothing written yet
  v.lock();
  ASSERT_TRUE(v.unlock_with_password(kPassword, f.secret_key));

  ASSERT_TRUE(v.commit_wrapped_vault_key(change->wrapped_vault_key));
  EXPECT_EQ(v.account().wrapped_vault_key, change->wrapped_vault_key);
  v.lock();
  EXPECT_EQ(v.unlock_with_password(kPassword, f.secret_key).error().kind, Kind::WrongCredentials);
  ASSERT_TRUE(v.unlock_with_password("new password", f.secret_key));
  EXPECT_EQ(*v.derive_auth_key("new password", f.secret_key), change->new_auth_key);
  v.lock();
  ASSERT_TRUE(v.recover(*f.recovery, f.secret_key, "third"));

  // Reopened from disk, the committed key is the one in force.
  f.vault.reset();
  auto reopened = Vault::open(f.db);
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->unlock_with_password("third", f.secret_key));
}

TEST(PasswordChange, SamePasswordAndFailures) {
  CreatedFixture f(false, kPassword);
  Vault& v = *f.vault;
  auto same = v.prepare_password_change(kPassword, kPassword, f.secret_key);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->old_auth_key, same->new_auth_key);
  EXPECT_NE(same->wrapped_vault_key, v.account().wrapped_vault_key);  // fresh nonce

  EXPECT_EQ(v.prepare_password_change("wrong", "x", f.secret_key).error().kind,
            Kind::WrongCredentials);
}

TEST(PasswordChange, ReachesTheOtherDeviceThroughTheBundle) {
  TwoDevices d;
  auto change = d.a.prepare_password_change(kPassword, "new password", d.a_fix.secret_key);
  ASSERT_TRUE(change);
  ASSERT_TRUE(d.a.commit_wrapped_vault_key(change->wrapped_vault_key));

  // Device b learns of it from the bundle after its next sync cycle.
  ASSERT_TRUE(d.b().update_from_bundle(bundle_of(d.a, "new password", d.a_fix.secret_key)));
  d.b().lock();
  ASSERT_TRUE(d.b().unlock_with_password(kPassword, d.a_fix.secret_key));  // old still opens here
  d.b().lock();
  ASSERT_TRUE(d.b().unlock_with_password("new password", d.a_fix.secret_key));
  EXPECT_EQ(d.b().account().wrapped_vault_key, change->wrapped_vault_key);
  EXPECT_EQ(*d.b().derive_auth_key("new password", d.a_fix.secret_key), change->new_auth_key);
}

}  // namespace
