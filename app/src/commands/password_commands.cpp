// change_password and recover.

#include <zq/app/password_commands.hpp>

#include <zq/app/app.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/log.hpp>
#include <zq/app/secret_args.hpp>
#include <zq/app/sync.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/vault_commands.hpp>
#include <zq/core/vault.hpp>
#include <zq/core/vault_sync.hpp>
#include <zq/proto/account.hpp>

namespace zq::app {

namespace {

constexpr std::string_view kRecoveryFormat = "恢复码格式不正确";

std::shared_ptr<spdlog::logger> logger() { return log::get("torvanel_lib::commands"); }

// Copies the bytes, so a request does not depend on the lifetime of the keys it was filled from.
proto::Bytes bytes_of(std::span<const std::uint8_t> b) { return proto::Bytes(b.begin(), b.end()); }

CmdResult<std::string> current_account(App& app) {
  return with_vault(app.state(), [](vault::Vault& v) -> vault::VaultResult<std::string> { return v.account().id; });
}

// Whether the vault is linked: a server link and a device token. It may ask
// the keychain, so it runs off the runtime's threads.
bool linked(App& app) {
  auto ask = [&app] { return is_connected(app); };
  return ask();
}

// Works in three steps: prepare the new wrapping in memory, have the server accept it if the vault
// is linked, then write it locally. The server comes before the local write so that a refusal
// there leaves this vault on its old password.
Outcome change_password(Ctx& ctx) {
  App& app = ctx.app;
  const core::SecretBytes& old_password = ctx.args.get<core::SecretBytes>("oldPassword");
  const core::SecretBytes& new_password = ctx.args.get<core::SecretBytes>("newPassword");

  auto account = current_account(app);
  if (!account) return std::unexpected(std::move(account.error()));
  // No key is typed for this command, so nullopt leaves secret_key_for with only the account id to
  // go by.
  auto find = [&] { return commands::secret_key_for(*account, std::nullopt); };
  auto secret_key = find();
  if (!secret_key) return std::unexpected(std::move(secret_key.error()));

  // Proves the old password and derives both server keys; writes nothing.
  auto prepared = with_vault(app.state(), [&old_password, &new_password, key = &*secret_key](vault::Vault& v) {
    return v.prepare_password_change(old_password.view(), new_password.view(), *key);
  });
  if (!prepared) return std::unexpected(std::move(prepared.error()));

  // A vault that is not linked skips the server and goes straight to the local commit.
  if (linked(app)) {
    proto::ChangePasswordRequest request;
    request.old_auth_key = bytes_of(prepared->old_auth_key.bytes());
    request.new_auth_key = bytes_of(prepared->new_auth_key.bytes());
    // A copy and not a move, since the commit below still needs the wrapping in `prepared`.
    request.wrapped_vault_key = bytes_of(prepared->wrapped_vault_key);
    auto op = [&request](const sync::Client& c) { return c.change_password(request); };
    // Refused or unreachable: nothing has been written here.
    auto sent = with_client(app, op);
    if (!sent) return std::unexpected(std::move(sent.error()));
  }

  auto commit = [wrapped = &prepared->wrapped_vault_key](vault::Vault& v) {
    // Moves the wrapping out of `prepared`, so this callback can run only once and must come after
    // the request was filled.
    return v.commit_wrapped_vault_key(std::move(*wrapped));
  };
  auto committed = with_vault(app.state(), commit);
  if (!committed) return std::unexpected(std::move(committed.error()));
  return Reply(nullptr);
}

// Sets a new password from the recovery code. Unlike change_password it writes locally first and
// tells the server afterwards, so the vault can be recovered even when the server cannot be
// reached.
Outcome recover(Ctx& ctx) {
  App& app = ctx.app;
  const core::SecretBytes& code_text = ctx.args.get<core::SecretBytes>("recoveryCode");
  const core::SecretBytes* typed_key = ctx.args.opt<core::SecretBytes>("secretKey");
  const core::SecretBytes& new_password = ctx.args.get<core::SecretBytes>("newPassword");

  // The format is checked before the account or the secret key is looked up, and malformed text is
  // reported under the wrong_recovery_code code.
  auto code = crypto::RecoveryCode::parse(code_text.view());
  if (!code) return std::unexpected(CmdError::make(code::wrong_recovery_code, kRecoveryFormat));

  auto account = current_account(app);
  if (!account) return std::unexpected(std::move(account.error()));
  std::optional<std::string_view> typed;
  // Only a view into the argument's bytes, which ctx owns for the length of the command. When no
  // key was typed, `typed` stays empty and the lookup works as in change_password.
  if (typed_key != nullptr) typed = typed_key->view();
  // A typed key serves this recovery only: it is not stored.
  auto find = [&] { return commands::secret_key_for(*account, typed); };
  auto secret_key = find();
  if (!secret_key) return std::unexpected(std::move(secret_key.error()));

  // The secret key is captured by pointer to avoid another copy; it outlives the callback, which
  // finishes within this statement.
  auto recovered = with_vault(app.state(), [&code, &new_password, key = &*secret_key](vault::Vault& v) {
    return v.recover(*code, *key, new_password.view());
  });
  if (!recovered) return std::unexpected(std::move(recovered.error()));

  if (linked(app)) {
    // The server key of the new password and the wrapping just written.
    struct ServerSide {
      crypto::Key32 auth_key;
      proto::Bytes wrapped;
    };
    // Both values are taken in one callback, so the auth key and the wrapping sent to the server
    // come from the same hold of the vault. This must follow v.recover, because account() then
    // carries the new wrapping.
    auto derived = with_vault(app.state(), [&new_password, key = &*secret_key](vault::Vault& v)
                                                         -> vault::VaultResult<ServerSide> {
      auto auth = v.derive_auth_key(new_password.view(), *key);
      if (!auth) return std::unexpected(std::move(auth.error()));
      return ServerSide{*auth, bytes_of(v.account().wrapped_vault_key)};
    });
    // The recovery stands; only the server step is missing.
    if (!derived) return std::unexpected(std::move(derived.error()));

    proto::ChangePasswordRequest request;
    // old_auth_key stays at its default here: whoever recovers does not know the old password, so
    // there is nothing to derive it from.
    request.new_auth_key = bytes_of(derived->auth_key.bytes());
    request.wrapped_vault_key = std::move(derived->wrapped);
    auto op = [&request](const sync::Client& c) { return c.change_password(request); };
    auto sent = with_client(app, op);
    // A failure to send is logged and the command still answers success, because the new password
    // already works on this device. In change_password the same failure ends the command, since
    // nothing has been written at that point.
    if (!sent) logger()->warn("恢复后更新服务端密码失败：{}", sent.error().message);
  }

  // The vault event and not the items event: it makes notify check again whether the vault is
  // unlocked and tell hooks such as the agent's.
  notify(app, kVaultChanged);
  return Reply(nullptr);
}

}  // namespace

// secret_text delivers the values as core::SecretBytes, the type the handlers ask for. `secretKey`
// alone is optional, matching the opt lookup in recover.
void add_password_commands(CommandTable& table) {
  table.add_blocking("change_password", {arg::secret_text("oldPassword"), arg::secret_text("newPassword")},
                     change_password);
  table.add_blocking("recover",
                     {arg::secret_text("recoveryCode"), arg::secret_text("secretKey").opt(),
                      arg::secret_text("newPassword")},
                     recover);
}

}  // namespace zq::app
