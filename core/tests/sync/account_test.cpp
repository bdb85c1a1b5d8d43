// Registration, login of a vault that belongs to the account and login of
// a new device, against the loopback server with real vault files.
#include <atomic>

#include "sync_fixture.hpp"

namespace zq::sync {
namespace {

using testing::Device;
using testing::json;
using testing::kPassword;
using testing::kThisDevice;

class AccountFlows : public testing::SyncServerTest {
 protected:
  // The server's log keeps a request body as text, so it is parsed a second time here. A body that
  // isn't JSON throws and fails the test.
  static json body_of(const json& request) { return json::parse(request["body"].get<std::string>()); }

  // The account row's link columns.
  static std::optional<vault::RemoteInfo> remote_of(Device& d) { return d.v().remote().value(); }
};

// Follows one registration from the typed input to the request on the wire and then to the link
// stored in the vault, and repeats it for a second account to compare invite code and role.
TEST_F(AccountFlows, RegisterMakesTheAccountAndLinksTheVault) {
  auto first = Device::created();
  const auto c = client();
  auto session = register_account(c, first->slot(), " me@example.com\t", kPassword, first->secret_key, "   ",
                                  kThisDevice);
  ASSERT_TRUE(session) << session.error().message();

  const json sent = body_of(server_->requests("POST", "/v1/auth/register").at(0));
  // The three spaces given as invite code count as no code and go out as null. Compare " abc "
  // further down, which keeps its spaces because it isn't blank.
  EXPECT_TRUE(sent["invite_code"].is_null());
  EXPECT_EQ(sent["email"], "me@example.com");
  EXPECT_EQ(sent["account_id"], first->v().account().id);
  // Derives the key again from the same vault, password and secret key. This pins that the server
  // receives the derived key, and that the derivation gives the same result each time.
  EXPECT_EQ(sent["auth_key"], b64(first->v().derive_auth_key(kPassword, first->secret_key)->bytes()));
  EXPECT_EQ(sent["salt"], b64(first->v().account().salt));
  EXPECT_EQ(sent["device"], json({{"name", "test-machine"}, {"platform", "linux"}}));

  const auto link = remote_of(*first);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->server_url, c.base_url());
  EXPECT_EQ(link->email, "me@example.com");
  // The device id is assigned in the reply, so the link can match it only if it was written after
  // the server answered.
  EXPECT_EQ(link->device_id, session->device_id);
  EXPECT_EQ(link->role, "admin");  // the server's first account

  // A second account: the invite code goes out exactly as typed.
  auto second = Device::created();
  auto member = register_account(c, second->slot(), "two@example.com", kPassword, second->secret_key, " abc ",
                                 kThisDevice);
  ASSERT_TRUE(member) << member.error().message();
  // The log still holds the first registration at index 0, hence index 1. Clearing it in between
  // would shift this.
  EXPECT_EQ(body_of(server_->requests("POST", "/v1/auth/register").at(1))["invite_code"], " abc ");
  EXPECT_EQ(remote_of(*second)->role, "member");
}

// The refusals come in the order they can happen: a wrong password, no vault at all, and last a
// refusal by the server itself.
TEST_F(AccountFlows, RegisterFailures) {
  auto d = Device::created();
  const auto c = client();

  auto wrong = register_account(c, d->slot(), "me@example.com", "wrong", d->secret_key, std::nullopt, kThisDevice);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), SyncError::VaultFailure(vault::VaultError::WrongCredentials()));
  EXPECT_EQ(wrong.error().message(), "主密码或 Secret Key 不正确");
  EXPECT_TRUE(server_->log().empty()) << "nothing is sent for a wrong password";

  // A slot pairs a mutex with the pointer to the vault it guards. A null pointer there means no
  // vault is set up, and it must come back as an error instead of being dereferenced.
  std::mutex no_mutex;
  std::unique_ptr<vault::Vault> no_vault;
  auto none = register_account(c, {no_mutex, no_vault}, "me@example.com", kPassword, d->secret_key, std::nullopt,
                               kThisDevice);
  EXPECT_EQ(none.error(), SyncError::VaultFailure(vault::VaultError::NotInitialized()));

  // Stays on for the rest of this test, so the attempts that should fail for other reasons are
  // made before it.
  server_->control("POST", "/_test/config", {{"require_invite", true}});
  auto uninvited = register_account(c, d->slot(), "me@example.com", kPassword, d->secret_key, "nope", kThisDevice);
  ASSERT_FALSE(uninvited);
  EXPECT_EQ(uninvited.error().code, "invite_invalid");
  EXPECT_EQ(uninvited.error().status, 400);
  // A refused registration leaves the vault unlinked, so the same vault can try again.
  EXPECT_FALSE(remote_of(*d));
}

// Covers a registration that succeeded on the server while the client saw a failure. The vault
// must not be stuck: registering again is refused, but logging in completes the link.
TEST_F(AccountFlows, AnAccountMadeBeforeRegisterFailedIsJoinedByLogin) {
  auto d = Device::created();
  const auto c = client();
  // The server makes the account, then a proxy answers 502 in its place.
  server_->script({{"path", "/v1/auth/register"}, {"after_handler", true}, {"status", 502},
                   {"body", "<html>502</html>"}, {"content_type", "text/html"}});
  auto failed = register_account(c, d->slot(), "me@example.com", kPassword, d->secret_key, std::nullopt, kThisDevice);
  ASSERT_FALSE(failed);
  // The reply is HTML and has no error code to read, so the message is built from the HTTP status.
  EXPECT_EQ(failed.error().message(), "服务器返回 502 Bad Gateway");
  EXPECT_FALSE(remote_of(*d));

  // The account stays; this vault (same id and salt) joins it.
  auto again = register_account(c, d->slot(), "me@example.com", kPassword, d->secret_key, std::nullopt, kThisDevice);
  EXPECT_EQ(again.error().code, "conflict");
  auto joined = login_existing(c, d->slot(), "me@example.com", kPassword, d->secret_key, kThisDevice);
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_EQ(joined->account.account_id, d->v().account().id);
  EXPECT_EQ(remote_of(*d)->device_id, joined->device_id);
  // Two devices, not one: the registration whose reply was lost had already made a device, and the
  // login added its own.
  EXPECT_EQ(client().with_token(joined->token).devices()->size(), 2u);
}

TEST_F(AccountFlows, LoginExistingJoinsWithTheTrimmedEmail) {
  auto d = Device::created();
  testing::SyncServerTest::registered(*d);
  // Drops the requests of the first registration so that index 0 below means this login.
  server_->clear_log();
  // Forget the link as a disconnect would, then log in again.
  ASSERT_TRUE(d->v().clear_remote());
  auto session = login_existing(client(), d->slot(), "  me@example.com ", kPassword, d->secret_key, kThisDevice);
  ASSERT_TRUE(session) << session.error().message();
  // The address is trimmed before the first request. Prelogin and login must carry the same form,
  // or the server would look up two different addresses.
  EXPECT_EQ(body_of(server_->requests("POST", "/v1/auth/prelogin").at(0))["email"], "me@example.com");
  const json login = body_of(server_->requests("POST", "/v1/auth/login").at(0));
  EXPECT_EQ(login["email"], "me@example.com");
  EXPECT_EQ(login["auth_key"], b64(d->v().derive_auth_key(kPassword, d->secret_key)->bytes()));
  EXPECT_EQ(remote_of(*d)->email, session->account.email);
  EXPECT_EQ(remote_of(*d)->device_id, session->device_id);
}

// Both refusals happen on the client, at different points: a foreign vault is recognised from the
// prelogin reply, a wrong password from the local vault.
TEST_F(AccountFlows, LoginExistingRefusals) {
  auto owner = Device::created();
  testing::SyncServerTest::registered(*owner);

  // Another vault made on its own: its salt is not the account's.
  auto stranger = Device::created();
  // Cleared after the owner's registration, so the count of one below covers just the stranger's
  // attempt.
  server_->clear_log();
  auto mismatch = login_existing(client(), stranger->slot(), "me@example.com", kPassword, stranger->secret_key,
                                 kThisDevice);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), account_mismatch());
  // No login was sent, so this 409 is set by the client and wasn't received. The same goes for the
  // 401 of the wrong password below.
  EXPECT_EQ(mismatch.error().status, 409);
  EXPECT_EQ(server_->log().size(), 1u) << "only the prelogin";

  // The right vault with a wrong password: refused before any login.
  server_->clear_log();
  auto wrong = login_existing(client(), owner->slot(), "me@example.com", "wrong", owner->secret_key, kThisDevice);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), SyncError::Api("invalid_credentials", "主密码不正确：这里要输入本机保险库的主密码", 401));
  EXPECT_TRUE(server_->requests("POST", "/v1/auth/login").empty());
}

// The salt comparison can't catch this account, since its salt is the vault's own. The difference
// shows only once the login has succeeded and the account id is known, and by then the server has
// registered a device that must be taken back.
TEST_F(AccountFlows, LoginIntoAnotherAccountWithdrawsTheNewDevice) {
  auto d = Device::created();
  // An account with this vault's salt and keys but another id.
  auto material = d->v().register_material(kPassword, d->secret_key).value();
  // Posts to the server directly, because register_account would send the vault's own account id.
  auto register_twin = [&](const std::string& email) {
    server_->control("POST", "/v1/auth/register",
                     {{"account_id", "0190aaaa-0000-7000-8000-000000000000"}, {"email", email},
                      {"auth_key", b64(material.auth_key.bytes())}, {"kdf_params", material.kdf_params},
                      {"salt", b64(material.salt)}, {"wrapped_vault_key", b64(material.wrapped_vault_key)},
                      {"key_check", b64(material.key_check)}, {"device", {{"name", "x"}, {"platform", "linux"}}}});
  };
  register_twin("twin@example.com");
  server_->clear_log();

  auto mismatch = login_existing(client(), d->slot(), "twin@example.com", kPassword, d->secret_key, kThisDevice);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), account_mismatch());
  // The path of the revocation contains a device id the test doesn't know, so the log is searched
  // by method instead.
  std::vector<json> revocations;
  for (const auto& r : server_->log()) {
    if (r["method"] == "DELETE") revocations.push_back(r);
  }
  ASSERT_EQ(revocations.size(), 1u);
  // Cuts off the seven characters of "Bearer " to get the new device's token, which is then used
  // to show that the server no longer accepts it.
  const std::string token = revocations[0]["headers"]["authorization"].get<std::string>().substr(7);
  EXPECT_EQ(client().with_token(token).devices().error().code, "unauthorized") << "the new device is gone";
  EXPECT_FALSE(remote_of(*d));

  // A failing withdrawal changes nothing in the answer.
  server_->script({{"path", "/v1/devices/"}, {"prefix", true}, {"status", 500}});
  auto again = login_existing(client(), d->slot(), "twin@example.com", kPassword, d->secret_key, kThisDevice);
  EXPECT_EQ(again.error(), account_mismatch());
}

TEST_F(AccountFlows, LoginNewDeviceBuildsTheVaultFromTheAccount) {
  auto owner = Device::created();
  const auto owner_client = registered(*owner);

  // A directory of its own keeps the path free. The new vault file must be made by the login, not
  // found there.
  vault::testing::TempDir elsewhere;
  const auto path = elsewhere / "vault.db";
  // The new device has no vault to take keys from, so the owner's secret key is entered along with
  // the password.
  auto joined = login_new_device(client(), path, " me@example.com", kPassword, owner->secret_key, kThisDevice);
  ASSERT_TRUE(joined) << joined.error().message();
  // The vault comes back unlocked, so the caller needn't ask for the password again.
  EXPECT_TRUE(joined->vault.is_unlocked());
  EXPECT_EQ(joined->vault.account().id, owner->v().account().id);
  const auto link = joined->vault.remote().value();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->email, "me@example.com");
  EXPECT_EQ(link->device_id, joined->session.device_id);
  EXPECT_EQ(link->role, "admin");
  EXPECT_EQ(owner_client.devices()->size(), 2u);
}

TEST_F(AccountFlows, LoginNewDeviceFailures) {
  auto owner = Device::created();
  const auto owner_client = registered(*owner);
  vault::testing::TempDir elsewhere;
  const auto path = elsewhere / "vault.db";
  // Every attempt uses the same path, so a failed one must leave no file behind, or the next would
  // meet it and fail for another reason.
  auto attempt = [&](const char* password) {
    return login_new_device(client(), path, "me@example.com", password, owner->secret_key, kThisDevice);
  };

  server_->clear_log();
  // The parameters arrive as a string instead of an object, which is refused as a bad reply before
  // any derivation.
  server_->script({{"path", "/v1/auth/prelogin"}, {"json", {{"kdf_params", "argon2id"}, {"salt", "AAAA"}}}});
  EXPECT_EQ(attempt(kPassword).error(), SyncError::BadReply("服务器返回的 KDF 参数不正确"));
  // Now the shape is right but the values aren't: 1 KiB is below the 8 KiB per lane that Argon2
  // needs. The refusal therefore comes from the key derivation and not from the check of the
  // reply.
  server_->script({{"path", "/v1/auth/prelogin"},
                   {"json", {{"kdf_params", {{"alg", "argon2id"}, {"m_kib", 1}, {"t", 1}, {"p", 1}}}, {"salt", "AAAA"}}}});
  EXPECT_EQ(attempt(kPassword).error(), SyncError::VaultFailure(vault::VaultError::Crypto(crypto::CryptoError::Kdf)));
  EXPECT_TRUE(server_->requests("POST", "/v1/auth/login").empty()) << "nothing sent for bad parameters";

  // A login cancelled before its derivation sends nothing more.
  const std::atomic<bool> cancelled{true};
  auto stopped = login_new_device(client(), path, "me@example.com", kPassword, owner->secret_key, kThisDevice,
                                  &cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, kLoginCancelled);
  EXPECT_TRUE(server_->requests("POST", "/v1/auth/login").empty());
  EXPECT_FALSE(std::filesystem::exists(path));

  // There is no local vault to test the password against, so here the server has to refuse it. The
  // missing file shows that the vault is created only after a successful login.
  auto wrong = attempt("wrong");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "invalid_credentials");
  EXPECT_FALSE(std::filesystem::exists(path));

  // A vault already at the path: the device stays registered on the server.
  auto existing = vault::Vault::create(path, "other", std::nullopt, vault::testing::cheap_kdf(), false);
  ASSERT_TRUE(existing);
  auto taken = attempt(kPassword);
  EXPECT_EQ(taken.error(), SyncError::VaultFailure(vault::VaultError::AlreadyExists()));
  // The owner plus the device left by the attempt that found the path taken. The earlier failures
  // added none. Unlike after an account mismatch, this device isn't withdrawn.
  EXPECT_EQ(owner_client.devices()->size(), 2u);
}

}  // namespace
}  // namespace zq::sync
