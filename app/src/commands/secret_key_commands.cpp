// secret_key_reveal, secret_key_copy and the password check they share.

#include <zq/app/secret_key_commands.hpp>

#include <optional>
#include <string>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/clipboard_guard.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/secret_args.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/vault_commands.hpp>
#include <zq/core/vault.hpp>

namespace zq::app {

namespace commands {

CmdResult<crypto::SecretKey> verified_secret_key(App& app, const core::SecretBytes& password) {
  // The account id is readable with the vault locked.
  auto account = with_vault(app.state(), [](vault::Vault& v) -> vault::VaultResult<std::string> {
    return v.account().id;
  });
  if (!account) return std::unexpected(std::move(account.error()));

  // Only the key stored on this device: these commands never take a typed one.
  auto find = [&] { return secret_key_for(*account, std::nullopt); };
  auto secret_key = find();
  if (!secret_key) return std::unexpected(std::move(secret_key.error()));

  auto proved = with_vault(app.state(), [&password, key = &*secret_key](vault::Vault& v) {
    auto auth = v.derive_auth_key(password.view(), *key);  // wiped as it goes out of scope
    return auth ? vault::VaultResult<void>() : vault::VaultResult<void>(std::unexpected(auth.error()));
  });
  if (!proved) {
    // The Secret Key comes from this device, so a failed proof means the
    // password; the vault's text also blames the Secret Key.
    if (proved.error().code == code::wrong_credentials)
      return std::unexpected(CmdError::make(code::wrong_credentials, "主密码不正确"));
    return std::unexpected(std::move(proved.error()));
  }
  return std::move(*secret_key);
}

}  // namespace commands

namespace {

Outcome secret_key_reveal(Ctx& ctx) {
  App& app = ctx.app;
  const core::SecretBytes& password = ctx.args.get<core::SecretBytes>("password");
  auto key = commands::verified_secret_key(app, password);
  if (!key) return std::unexpected(std::move(key.error()));

  auto remote = with_vault(app.state(), [](vault::Vault& v) { return v.remote(); });
  if (!remote) return std::unexpected(std::move(remote.error()));  // the key is wiped on return

  Json reply = Json::object();
  {
    const core::SecretBytes text = key->to_display();
    reply["secret_key"] = std::string(text.view());
  }
  // Not linked: null; linked without a stored address: "".
  reply["email"] = *remote ? Json((*remote)->email) : Json(nullptr);
  return Reply(std::move(reply));
}

Outcome secret_key_copy(Ctx& ctx) {
  App& app = ctx.app;
  const core::SecretBytes& password = ctx.args.get<core::SecretBytes>("password");
  auto key = commands::verified_secret_key(app, password);
  if (!key) return std::unexpected(std::move(key.error()));

  std::string text;
  {
    const core::SecretBytes display = key->to_display();
    text.assign(display.view());
  }
  // copy_secret wipes `text` on every path.
  if (auto copied = copy_secret(app, text); !copied) return std::unexpected(std::move(copied.error()));
  return Reply(nullptr);
}

}  // namespace

void add_secret_key_commands(CommandTable& table) {
  table.add_blocking("secret_key_reveal", {arg::secret_text("password")}, secret_key_reveal);
  table.add_blocking("secret_key_copy", {arg::secret_text("password")}, secret_key_copy);
}

}  // namespace zq::app
