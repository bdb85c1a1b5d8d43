// Registration, login of a vault that belongs to the account, and login of
// a new device whose vault is built from the account.
#include "zq/core/sync/account.hpp"

#include <algorithm>

#include "zq/core/crypto/kdf.hpp"
#include "zq/core/unicode.hpp"

namespace zq::sync {
namespace {

constexpr std::string_view kWrongLocalPassword = "主密码不正确：这里要输入本机保险库的主密码";
constexpr std::string_view kBadKdfParams = "服务器返回的 KDF 参数不正确";

proto::Bytes to_bytes(const std::vector<std::uint8_t>& v) { return proto::Bytes(v.begin(), v.end()); }

// A server chooses the cost of the derivation a new device runs. A vault of
// ours uses 256 MiB and 3 passes; anything far above would tie the machine
// up for minutes, so it is refused before deriving.
SyncResult<void> check_server_cost(const crypto::KdfParams& params) {
  if (params.m_kib <= kMaxServerKdfMemoryKib && params.t <= kMaxServerKdfPasses) return {};
  return std::unexpected(SyncError::BadReply("服务器要求的密钥派生开销过高（内存 " +
                                             std::to_string(params.m_kib / 1024) + " MiB，" +
                                             std::to_string(params.t) + " 轮），已拒绝登录"));
}

bool is_cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

SyncError login_cancelled() { return SyncError::Api(std::string(kLoginCancelled), "登录已取消", 0); }

// POST /v1/auth/login with the key in a wiped body.
SyncResult<proto::SessionResponse> send_login(const Client& client, std::string_view email,
                                              const crypto::Key32& auth_key,
                                              const proto::DeviceInfo& device) {
  const std::string written = proto::write(proto::LoginRequest{std::string(email), {}, device});
  return client.send<proto::SessionResponse>(
      client.req(Method::Post, "/v1/auth/login")
          .secret_json(splice_keys(written, {{"auth_key", auth_key.bytes()}})));
}

}  // namespace

SyncError account_mismatch() {
  return SyncError::Api("account_mismatch",
                        "本机保险库不是这个账号的：可能是在两台电脑上各自新建的，或者服务器上没有这个账号。"
                        "可以改用这个账号：把本机数据并入它，或者放弃本机数据",
                        409);
}

vault::VaultResult<void> link_account(vault::Vault& v, std::string_view server_url,
                                      const proto::SessionResponse& session) {
  auto st = v.db().prepare("UPDATE account SET server_url = ?1, email = ?2, device_id = ?3, role = ?4");
  if (!st) return std::unexpected(vault::VaultError::Db(st.error()));
  st->bind(1, server_url)
      .bind(2, session.account.email)
      .bind(3, session.device_id)
      .bind(4, proto::to_string(session.account.role));
  if (auto done = st->run(); !done) return std::unexpected(vault::VaultError::Db(done.error()));
  return {};
}

SyncResult<proto::SessionResponse> register_account(const Client& client, VaultSlot slot,
                                                    std::string_view email,
                                                    std::string_view password,
                                                    const crypto::SecretKey& secret_key,
                                                    std::optional<std::string_view> invite_code,
                                                    const proto::DeviceInfo& device) {
  auto material = locked(slot, [&](vault::Vault& v) { return v.register_material(password, secret_key); });
  if (!material) return std::unexpected(material.error());

  proto::RegisterRequest request{
      // Sent exactly as typed, blanks around it included, unless it is blank.
      .invite_code = invite_code && !core::trim_white_space(*invite_code).empty()
                         ? std::optional<std::string>(*invite_code)
                         : std::nullopt,
      .account_id = material->account_id,
      .email = std::string(core::trim_white_space(email)),
      .auth_key = {},  // spliced into the wiped body below
      .kdf_params = material->kdf_params,
      .salt = to_bytes(material->salt),
      .wrapped_vault_key = to_bytes(material->wrapped_vault_key),
      .wrapped_by_recovery = material->wrapped_by_recovery
                                 ? std::optional<proto::Bytes>(to_bytes(*material->wrapped_by_recovery))
                                 : std::nullopt,
      .key_check = to_bytes(material->key_check),
      .device = device,
  };
  auto session = client.send<proto::SessionResponse>(
      client.req(Method::Post, "/v1/auth/register")
          .secret_json(splice_keys(proto::write(request), {{"auth_key", material->auth_key.bytes()}})));
  material->auth_key = crypto::Key32{};
  if (!session) return std::unexpected(session.error());

  // A failure from here on leaves the new account on the server; logging in
  // with this vault links it later.
  auto linked = locked(slot, [&](vault::Vault& v) { return link_account(v, client.base_url(), *session); });
  if (!linked) return std::unexpected(linked.error());
  return session;
}

SyncResult<proto::SessionResponse> login_existing(const Client& client, VaultSlot slot,
                                                  std::string_view email,
                                                  std::string_view password,
                                                  const crypto::SecretKey& secret_key,
                                                  const proto::DeviceInfo& device) {
  const std::string_view trimmed = core::trim_white_space(email);
  auto prelogin = client.prelogin(trimmed);
  if (!prelogin) return std::unexpected(prelogin.error());

  auto same_salt = locked(slot, [&](vault::Vault& v) -> vault::VaultResult<bool> {
    return std::ranges::equal(v.account().salt, prelogin->salt);
  });
  if (!same_salt) return std::unexpected(same_salt.error());
  if (!*same_salt) return std::unexpected(account_mismatch());

  auto auth_key = locked(slot, [&](vault::Vault& v) { return v.derive_auth_key(password, secret_key); });
  if (!auth_key) {
    if (auth_key.error().kind == SyncError::Kind::VaultFailure &&
        auth_key.error().vault.kind == vault::VaultError::Kind::WrongCredentials) {
      return std::unexpected(SyncError::Api("invalid_credentials", std::string(kWrongLocalPassword), 401));
    }
    return std::unexpected(auth_key.error());
  }
  auto session = send_login(client, trimmed, *auth_key, device);
  *auth_key = crypto::Key32{};
  if (!session) return std::unexpected(session.error());

  auto same_account = locked(slot, [&](vault::Vault& v) -> vault::VaultResult<bool> {
    return v.account().id == session->account.account_id;
  });
  if (!same_account) return std::unexpected(same_account.error());
  if (!*same_account) {
    // Withdraw the device just made in the other account; whatever that
    // answers, the vault does not belong there.
    (void)Client(client).with_token(session->token).revoke_device(session->device_id);
    return std::unexpected(account_mismatch());
  }
  auto linked = locked(slot, [&](vault::Vault& v) { return link_account(v, client.base_url(), *session); });
  if (!linked) return std::unexpected(linked.error());
  return session;
}

SyncResult<NewDevice> login_new_device(const Client& client, const std::filesystem::path& vault_path,
                                       std::string_view email, std::string_view password,
                                       const crypto::SecretKey& secret_key,
                                       const proto::DeviceInfo& device,
                                       const std::atomic<bool>* cancel) {
  const std::string_view trimmed = core::trim_white_space(email);
  auto prelogin = client.prelogin(trimmed);
  if (!prelogin) return std::unexpected(prelogin.error());
  auto params = crypto::KdfParams::from_json(prelogin->kdf_params);
  if (!params) return std::unexpected(SyncError::BadReply(std::string(kBadKdfParams)));
  if (auto refused = check_server_cost(*params); !refused) return std::unexpected(refused.error());
  if (is_cancelled(cancel)) return std::unexpected(login_cancelled());

  // Derived once: the key that proves the password to the server also opens
  // the account's vault key below. Wiped when this function returns.
  auto master = crypto::derive_master_key(password, secret_key, prelogin->salt, *params);
  if (!master) return std::unexpected(SyncError::VaultFailure(vault::VaultError::Crypto(master.error())));
  if (is_cancelled(cancel)) return std::unexpected(login_cancelled());
  crypto::Key32 auth_key = master->auth_key();
  auto session = send_login(client, trimmed, auth_key, device);
  auth_key = crypto::Key32{};
  if (!session) return std::unexpected(session.error());

  // The device stays registered on the server if anything below fails.
  const proto::AccountBundle& bundle = session->account;
  const auto bundle_params = crypto::KdfParams::from_json(bundle.kdf_params);
  const bool same_derivation = bundle_params && *bundle_params == *params &&
                               std::ranges::equal(bundle.salt, prelogin->salt);
  if (!same_derivation && bundle_params) {
    // The bundle names another derivation than the prelogin did: it is
    // derived anew, within the same bounds.
    if (auto refused = check_server_cost(*bundle_params); !refused) return std::unexpected(refused.error());
  }
  auto created = same_derivation
                     ? vault::Vault::create_from_bundle(vault_path, bundle, *master)
                     : vault::Vault::create_from_bundle(vault_path, bundle, password, secret_key);
  if (!created) return std::unexpected(SyncError::VaultFailure(created.error()));
  if (auto linked = link_account(*created, client.base_url(), *session); !linked) {
    return std::unexpected(SyncError::VaultFailure(linked.error()));
  }
  return NewDevice{std::move(*created), std::move(*session)};
}

}  // namespace zq::sync
