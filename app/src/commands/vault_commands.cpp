// status, create_vault, unlock_with_password, lock and the Secret Key lookup.

#include <zq/app/vault_commands.hpp>

#include <filesystem>
#include <mutex>
#include <system_error>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/biometric_commands.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/device_errors.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/log.hpp>
#include <zq/app/secret_args.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/text_case.hpp>
#include <zq/core/unicode.hpp>
#include <zq/core/vault.hpp>
#include <zq/native/keychain/keystore.hpp>

namespace zq::app {

crypto::KdfParams new_vault_kdf() {
  crypto::KdfParams p;
  p.m_kib = 262'144;
  p.t = 3;
  p.p = 4;
  return p;
}

bool password_required(std::int64_t now, std::int64_t last_password_unlock_at) noexcept {
  std::int64_t age = 0;
  // On overflow the true difference lies beyond the 64-bit range; its sign
  // is that of the comparison.
  if (__builtin_sub_overflow(now, last_password_unlock_at, &age)) return now > last_password_unlock_at;
  return age >= kPasswordMaxAgeMs;
}

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("commands"); }

Json status_json(bool initialized, bool unlocked, bool secret_key_on_device, const biometric::Probe& probe,
                 bool biometric_enabled, bool biometric_pending, bool password_required) {
  Json j = Json::object();
  j["initialized"] = initialized;
  j["unlocked"] = unlocked;
  j["secret_key_on_device"] = secret_key_on_device;
  j["biometric_supported"] = probe.supported();
  j["biometric_available"] = probe.available();
  if (auto issue = probe.issue())
    j["biometric_issue"] = std::string(biometric::serialised(*issue));
  else
    j["biometric_issue"] = nullptr;
  j["biometric_enabled"] = biometric_enabled;
  j["biometric_pending"] = biometric_pending;
  j["password_required"] = password_required;
  return j;
}

Outcome status(Ctx& ctx) {
  App& app = ctx.app;
  AppState& state = app.state();

  bool enabled = false, pending = false;
  {
    std::lock_guard lock(state.settings_mutex);
    enabled = state.settings.biometric_enabled;
    pending = enabled && state.settings.biometric_pending;
  }

  bool initialized = false, unlocked = false, required = true;
  std::string account;
  {
    auto lock = detail::lock_vault(state);
    if (state.vault) {
      initialized = true;
      account = state.vault->account().id;
      unlocked = state.vault->is_unlocked();
      required = password_required(now_ms(app), state.vault->account().last_password_unlock_at);
    }
  }
  if (!initialized)
    return Reply(status_json(false, false, false, biometric::Probe::Unsupported, false, false, true));

  const biometric::Probe probe = commands::biometric_probe(app);

  auto ask = [&account] { return keystore::has(account, keystore::kSecretKey); };
  auto has = ask();
  bool on_device = false;
  if (has) {
    on_device = *has;
  } else {
    // Without a working keychain the application must stay usable: the field
    // reads false and the failure goes to the log only.
    logger()->warn("查询本机保存的 Secret Key 失败：{}", has.error().display());
  }
  return Reply(status_json(true, unlocked, on_device, probe, enabled, pending, required));
}

// The right to create the vault, held by one create_vault call at a time
// and given back when the call ends, however it ends.
class CreationClaim {
 public:
  explicit CreationClaim(AppState& state) : flag_(state.vault_creation), held_(!flag_.exchange(true)) {}
  ~CreationClaim() {
    if (held_) flag_.store(false);
  }
  CreationClaim(const CreationClaim&) = delete;
  CreationClaim& operator=(const CreationClaim&) = delete;
  bool held() const noexcept { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_;
};

CmdError creation_in_progress() { return CmdError::make(code::busy, "正在创建保险库，请稍候"); }

// Closes a vault that was just created and removes its files, so that a
// vault whose Secret Key nobody has seen never stays behind. Called only by
// the create_vault call that holds the creation claim and created these
// files; should a vault have been installed meanwhile all the same, the files
// are that vault's and stay.
void discard_new_vault(AppState& state, vault::Vault vault, const std::filesystem::path& path) {
  { vault::Vault closing = std::move(vault); }
  auto lock = detail::lock_vault(state);
  if (state.vault) {
    logger()->error("未完成的保险库未删除：已有保险库在使用 {}", path.string());
    return;
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::path file = path;
    file += suffix;
    std::filesystem::remove(file, ec);
    if (ec) logger()->warn("删除未完成的保险库文件 {} 失败：{}", file.string(), ec.message());
  }
}

Outcome create_vault(Ctx& ctx) {
  App& app = ctx.app;
  AppState& state = app.state();
  const core::SecretBytes& password = ctx.args.get<core::SecretBytes>("password");
  const std::string* email_arg = ctx.args.opt<std::string>("email");
  const bool with_recovery = ctx.args.get<bool>("withRecoveryCode");

  // Before anything else: a second call while one runs is answered at once
  // and touches nothing (the running call shows the user the Secret Key).
  const CreationClaim claim(state);
  if (!claim.held())
    return std::unexpected(state.vault_joining ? from_vault(vault::VaultError::AlreadyExists())
                                                  : creation_in_progress());

  bool exists = false;
  {
    auto lock = detail::lock_vault(state);
    exists = state.vault != nullptr;
  }
  if (exists) return std::unexpected(from_vault(vault::VaultError::AlreadyExists()));

  const std::filesystem::path path = state.vault_path;
  if (const auto folder = path.parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(CmdError::make(code::internal, ec.message()));
  }

  crypto::KdfParams params = new_vault_kdf();
  if (const auto* cost = app.registry().get<NewVaultCost>()) params = cost->params;
  std::optional<std::string> email;
  if (email_arg != nullptr) email = *email_arg;

  auto make = [&] { return vault::Vault::create(path, password.view(), email, params, with_recovery); };
  auto created = make();
  if (!created) return std::unexpected(from_vault(created.error()));

  const std::string account = created->vault.account().id;
  const core::SecretBytes secret_key_text = created->secret_key.to_display();
  auto store = [&] { return keystore::set(account, keystore::kSecretKey, secret_key_text.span()); };
  auto stored = store();
  if (!stored) {
    // The Secret Key was shown to nobody, so this vault could never be
    // unlocked: remove it, and a new create_vault can simply try again.
    auto remove = [&] {
      discard_new_vault(state, std::move(created->vault), path);
      return true;
    };
    remove();
    return std::unexpected(from_keystore(stored.error()));
  }

  Json reply = Json::object();
  reply["secret_key"] = std::string(secret_key_text.view());
  if (created->recovery_code) {
    const core::SecretBytes code_text = created->recovery_code->to_display();
    reply["recovery_code"] = std::string(code_text.view());
  } else {
    reply["recovery_code"] = nullptr;
  }

  {
    auto lock = detail::lock_vault(state);
    // The creation claim keeps other create_vault calls out meanwhile.
    state.vault = std::make_unique<vault::Vault>(std::move(created->vault));
  }
  notify(app, kVaultChanged);
  return Reply(std::move(reply));
}

Outcome unlock_with_password(Ctx& ctx) {
  App& app = ctx.app;
  const core::SecretBytes& password = ctx.args.get<core::SecretBytes>("password");
  const core::SecretBytes* typed = ctx.args.opt<core::SecretBytes>("secretKey");

  auto account = with_vault(app.state(), [](vault::Vault& v) -> vault::VaultResult<std::string> {
    return v.account().id;
  });
  if (!account) return std::unexpected(std::move(account.error()));

  std::optional<std::string_view> typed_text;
  if (typed != nullptr) typed_text = typed->view();
  auto find = [&] { return commands::secret_key_for(*account, typed_text); };
  auto secret_key = find();
  if (!secret_key) return std::unexpected(std::move(secret_key.error()));

  auto unlocked = with_vault(app.state(), [&password, key = &*secret_key](vault::Vault& v) {
    return v.unlock_with_password(password.view(), *key);
  });
  if (!unlocked) return std::unexpected(std::move(unlocked.error()));

  // A call that carried the argument (even blank) stores the key that worked,
  // in its canonical form.
  if (typed != nullptr) {
    const core::SecretBytes text = secret_key->to_display();
    auto store = [&] { return keystore::set(*account, keystore::kSecretKey, text.span()); };
    auto stored = store();
    if (!stored) {
      // The vault is unlocked all the same: the front end must learn it.
      notify(app, kVaultChanged);
      return std::unexpected(from_keystore(stored.error()));
    }
  }

  notify(app, kVaultChanged);
  commands::finish_pending_biometric(app);
  return Reply(nullptr);
}

Outcome lock(Ctx& ctx) {
  lock_now(ctx.app);
  return Reply(nullptr);
}

}  // namespace

namespace commands {

CmdResult<crypto::SecretKey> secret_key_for(std::string_view account_id, std::optional<std::string_view> typed) {
  // Ill-formed UTF-8 is not blank: the Secret Key parser then rejects it.
  if (typed && !core::trim_white_space(*typed).empty()) {
    auto key = crypto::SecretKey::parse(*typed);
    if (!key) return std::unexpected(CmdError::make(code::secret_key_format, "Secret Key 格式不正确"));
    return std::move(*key);
  }
  auto stored = keystore::get(account_id, keystore::kSecretKey);
  if (!stored) return std::unexpected(from_keystore(stored.error()));
  if (!*stored)
    return std::unexpected(
        CmdError::make(code::secret_key_missing, "本机没有保存 Secret Key，请输入恢复包上的 Secret Key"));
  // The value is a wiped buffer: released (and zeroed) on every path below.
  const keystore::Value& value = **stored;
  std::optional<crypto::SecretKey> key;
  if (core::is_valid_utf8(value.view())) {
    if (auto parsed = crypto::SecretKey::parse(value.view())) key = std::move(*parsed);
  }
  if (!key) return std::unexpected(CmdError::make(code::secret_key_format, "本机保存的 Secret Key 损坏"));
  return std::move(*key);
}

}  // namespace commands

void add_vault_commands(CommandTable& table) {
  table.add_blocking("status", {}, status);
  table.add_blocking("create_vault",
                     {arg::secret_text("password"), arg::text("email").opt(), arg::boolean("withRecoveryCode")},
                     create_vault);
  table.add_blocking("unlock_with_password", {arg::secret_text("password"), arg::secret_text("secretKey").opt()},
                     unlock_with_password);
  table.add_blocking("lock", {}, lock);
}

}  // namespace zq::app
