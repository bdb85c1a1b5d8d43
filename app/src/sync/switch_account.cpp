// sync_switch_account: this device's own vault, never linked to a server,
// gives way to the vault of an existing account on the default server.
//
// The old vault files move into backups/vault-<ms> beside the vault; the
// device logs in as a new device of the account, which builds a fresh vault
// at the old path; with `merge`, one sync cycle brings the fresh vault up to
// date and the backup is imported into it. Any failure after the backup puts
// the old vault back and withdraws the new device. Afterwards the keychain,
// the settings that hold item ids, the worker hubs and the sync worker follow
// the new account.

#include <zq/app/sync_account.hpp>

#include <mutex>
#include <system_error>

#include <zq/app/app_state.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/device_errors.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/log.hpp>
#include <zq/app/paths.hpp>
#include <zq/app/secret_args.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/sync.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/sync/account.hpp>
#include <zq/core/sync/cycle.hpp>
#include <zq/core/vault.hpp>
#include <zq/core/vault_files.hpp>
#include <zq/native/keychain/keystore.hpp>

namespace zq::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoVault = "本机还没有保险库";
constexpr std::string_view kLocked = "保险库已锁定";
constexpr std::string_view kConnected = "本机保险库已连接同步服务，请先断开同步";
constexpr std::string_view kSecretKeyFormat = "Secret Key 格式不正确";
constexpr const char* kBlobs = "blobs";

std::shared_ptr<spdlog::logger> logger() { return log::get("torvanel_lib::account_switch"); }

fs::path folder_of(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// What the blocking step hands to the command body.
struct Switched {
  std::string old_account;
  std::string new_account;
  core::SecretBytes token;
  vault::ImportReport report;
  fs::path backup_dir;
};

// The vault at `path`, opened and unlocked with `key` (left locked when the
// key does not open it), or none when it cannot be opened.
std::unique_ptr<vault::Vault> reopen(const fs::path& path, const crypto::Key32& key) {
  auto v = vault::Vault::open(path);
  if (!v) return nullptr;
  (void)v->unlock_with_vault_key(key);
  return std::make_unique<vault::Vault>(std::move(*v));
}

sync::SyncError cancelled_login() { return sync::SyncError::Api(std::string(sync::kLoginCancelled), "登录已取消", 0); }

// Marks a switch as running for sync_cancel_login, from a clean flag.
class SwitchMark {
 public:
  explicit SwitchMark(AppState& state) : state_(state) {
    state_.join_cancelled = false;
    state_.account_switching = true;
  }
  ~SwitchMark() { state_.account_switching = false; }
  SwitchMark(const SwitchMark&) = delete;
  SwitchMark& operator=(const SwitchMark&) = delete;

 private:
  AppState& state_;
};

struct Joined {
  vault::Vault vault;
  vault::ImportReport report;
};

// Steps 8 to 10: the login as a new device, and with `merge` the cycle and
// the import. `session` is set as soon as the login succeeded.
sync::SyncResult<Joined> join_account(App& app, const fs::path& vault_path, const fs::path& backup_vault,
                                      std::string_view email, std::string_view password,
                                      const crypto::SecretKey& secret_key, bool merge,
                                      const crypto::Key32& old_key,
                                      std::optional<proto::SessionResponse>& session) {
  const std::atomic<bool>& cancelled = app.state().join_cancelled;
  auto client = client_for(app, server_url());
  if (!client) return std::unexpected(std::move(client.error()));
  auto joined = sync::login_new_device(*client, vault_path, email, password, secret_key, this_device(), &cancelled);
  if (!joined) return std::unexpected(std::move(joined.error()));
  session = std::move(joined->session);
  // Cancelled while the server answered: the caller withdraws the device.
  if (cancelled) return std::unexpected(cancelled_login());
  if (!merge) return Joined{std::move(joined->vault), {}};

  // The application's vault mutex is held throughout: the cycle gets a
  // private one around the new vault.
  std::mutex private_mutex;
  auto slot = std::make_unique<vault::Vault>(std::move(joined->vault));
  const sync::Client with_token = std::move(*client).with_token(session->token);
  if (auto cycle = sync::sync_once(with_token, sync::VaultSlot{private_mutex, slot}); !cycle)
    return std::unexpected(std::move(cycle.error()));
  if (cancelled) return std::unexpected(cancelled_login());

  auto backup = vault::Vault::open(backup_vault);
  if (!backup) return std::unexpected(sync::SyncError::VaultFailure(std::move(backup.error())));
  if (auto r = backup->unlock_with_vault_key(old_key); !r)
    return std::unexpected(sync::SyncError::VaultFailure(std::move(r.error())));
  auto report = slot->import_from(*backup);
  if (!report) return std::unexpected(sync::SyncError::VaultFailure(std::move(report.error())));
  return Joined{std::move(*slot), std::move(*report)};
}

// The blocking step: holds the vault mutex from the first check to the end,
// so no other user of the vault ever sees the slot empty.
CmdResult<Switched> switch_vault(App& app, std::string_view email, std::string_view password,
                                 const crypto::SecretKey& secret_key, bool merge) {
  AppState& state = app.state();
  auto lock = detail::lock_vault(state);
  const SwitchMark mark(state);
  if (!state.vault) return std::unexpected(CmdError::make(code::not_initialized, kNoVault));
  if (!state.vault->is_unlocked()) return std::unexpected(CmdError::make(code::locked, kLocked));
  // An unreadable link counts as none.
  if (auto remote = state.vault->remote(); remote && *remote)
    return std::unexpected(CmdError::make(code::connected, kConnected));

  const std::string old_account = state.vault->account().id;
  auto key = state.vault->vault_key();
  if (!key) return std::unexpected(CmdError::make(code::locked, kLocked));
  const crypto::Key32 old_key = **key;

  const fs::path vault_path = state.vault_path;
  auto backup_dir = account_switch::make_backup_dir(vault_path, now_ms(app));
  if (!backup_dir)
    return std::unexpected(CmdError::make(code::internal, "备份本机保险库失败：" + backup_dir.error().message()));
  const fs::path file_name = vault_path.has_filename() ? vault_path.filename() : fs::path("vault.db");
  const fs::path backup_vault = *backup_dir / file_name;

  state.vault.reset();  // closes the database: its files may move now
  if (auto moved = account_switch::move_vault(vault_path, backup_vault); !moved) {
    (void)account_switch::move_vault(backup_vault, vault_path);
    state.vault = reopen(vault_path, old_key);
    return std::unexpected(CmdError::make(code::internal, "备份本机保险库失败：" + moved.error().message()));
  }

  std::optional<proto::SessionResponse> session;
  auto joined = join_account(app, vault_path, backup_vault, email, password, secret_key, merge, old_key, session);
  if (!joined) {
    if (session) {
      // Withdraw the device just made on the account; best effort.
      if (auto client = client_for(app, server_url()))
        (void)std::move(*client).with_token(session->token).revoke_device(session->device_id);
      core::secure_wipe(session->token.data(), session->token.size());
    }
    account_switch::remove_vault_files(vault_path);
    auto back = account_switch::move_vault(backup_vault, vault_path);
    state.vault = reopen(vault_path, old_key);
    const bool stopped = joined.error().kind == sync::SyncError::Kind::Api && joined.error().code == sync::kLoginCancelled;
    CmdError failure = stopped ? CmdError::make(code::cancelled, joined.error().message()) : sync_err(joined.error());
    if (back) {
      std::error_code ec;
      fs::remove(*backup_dir, ec);  // only when empty; "backups" itself stays
      return std::unexpected(std::move(failure));
    }
    logger()->error("改用其他账号失败后恢复本机保险库也失败：{}，备份在 {}", back.error().message(),
                    backup_dir->string());
    return std::unexpected(CmdError::make(code::internal, failure.message + "。恢复本机保险库也失败了（" +
                                                              back.error().message() + "），原保险库在 " +
                                                              backup_dir->string()));
  }

  Switched out;
  out.old_account = old_account;
  out.new_account = session->account.account_id;
  out.token = core::SecretBytes::from_string(session->token);
  core::secure_wipe(session->token.data(), session->token.size());
  out.report = std::move(joined->report);
  out.backup_dir = *backup_dir;
  state.vault = std::make_unique<vault::Vault>(std::move(joined->vault));
  return out;
}

// Item ids in the settings, carried over to the new vault through the
// import's id map; whatever was not imported becomes none.
void translate_settings(Settings& s, const std::map<std::string, std::string>& ids) {
  auto map_id = [&ids](const std::optional<std::string>& id) -> std::optional<std::string> {
    if (!id) return std::nullopt;
    auto it = ids.find(*id);
    if (it == ids.end()) return std::nullopt;
    return it->second;
  };
  s.biometric_enabled = false;
  s.biometric_pending = false;
  s.api_key_group = map_id(s.api_key_group);
  s.ssh_key_group = map_id(s.ssh_key_group);
  std::map<std::string, ToolTargets> targets;
  for (const auto& [group, tools] : s.api_key_targets) {
    std::string key;
    if (!group.empty()) {
      auto it = ids.find(group);
      if (it == ids.end()) continue;
      key = it->second;
    }
    targets[key] = ToolTargets{map_id(tools.claude_code), map_id(tools.openai)};  // a later entry wins
  }
  s.api_key_targets = std::move(targets);
}

Outcome sync_switch_account(Ctx& ctx) {
  App& app = ctx.app;
  const std::string& email = ctx.args.get<std::string>("email");
  const core::SecretBytes& password = ctx.args.get<core::SecretBytes>("password");
  const core::SecretBytes& typed_key = ctx.args.get<core::SecretBytes>("secretKey");
  const bool merge = ctx.args.get<bool>("merge");

  auto secret_key = crypto::SecretKey::parse(typed_key.view());
  if (!secret_key) return std::unexpected(CmdError::make(code::secret_key_format, kSecretKeyFormat));

  auto job = [&] { return switch_vault(app, email, password.view(), *secret_key, merge); };
  auto switched = job();
  if (!switched) return std::unexpected(std::move(switched.error()));

  // From here the new vault is in place: whatever fails, the workers and
  // the front end must still learn of it (steps below), then the error.
  std::optional<CmdError> failure;
  const core::SecretBytes key_text = secret_key->to_display();
  auto store = [&]() -> std::expected<void, keystore::KeystoreError> {
    if (auto r = keystore::set(switched->new_account, keystore::kSecretKey, key_text.span()); !r) return r;
    return keystore::set(switched->new_account, keystore::kDeviceToken, switched->token.span());
  };
  auto stored = store();
  if (!stored) {
    failure = from_keystore(stored.error());
  } else {
    auto cleanup = [&] {
      const std::string& old = switched->old_account;
      for (std::string_view name : {keystore::kDeviceToken, keystore::kBiometricVaultKey}) {
        if (auto r = keystore::delete_(old, name); !r)
          logger()->warn("改用其他账号：删除钥匙串条目 {} 失败：{}", name, r.error().message());
      }
      (void)keystore::delete_(old, keystore::kBiometricSeKey);
      return true;
    };
    // A vault that was once linked to this very account keeps its id: the
    // entries just written are then the account's own and stay.
    if (switched->old_account != switched->new_account) cleanup();

    auto translate = [&] {
      return update_settings(app.state(), [&](Settings& s) { translate_settings(s, switched->report.id_map); });
    };
    auto saved = translate();
    if (!saved) failure = std::move(saved.error());
  }

  forget_hubs(app);
  if (auto* sync = app.registry().get<SyncHandle>()) {
    sync->reconfigure();
    sync->now();
  }
  notify(app, kVaultChanged);
  if (failure) return std::unexpected(std::move(*failure));

  logger()->info("本机保险库改用账号 {}（原账号 {}，{}），备份在 {}", switched->new_account, switched->old_account,
                 merge ? "并入本机数据" : "放弃本机数据", switched->backup_dir.string());
  SwitchResult result;
  result.imported = switched->report.imported;
  result.skipped_files = switched->report.skipped_files;
  result.backup_dir = switched->backup_dir;
  return Reply(result.to_json());
}

}  // namespace

Json SwitchResult::to_json() const {
  Json j = Json::object();
  j["imported"] = imported;
  j["skipped_files"] = skipped_files;
  j["backup_dir"] = backup_dir.string();
  return j;
}

namespace account_switch {

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

std::expected<void, std::error_code> move_vault(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::path to_dir = folder_of(to);
  fs::create_directories(to_dir, ec);
  if (ec) return std::unexpected(ec);
  auto rename_if_there = [&ec](const fs::path& a, const fs::path& b, bool directory) -> bool {
    // exists() reports a missing file as false without an error.
    bool there = fs::exists(a, ec);
    if (!ec && there && directory) there = fs::is_directory(a, ec);
    if (ec || !there) return !ec;
    fs::rename(a, b, ec);
    return !ec;
  };
  if (!rename_if_there(folder_of(from) / kBlobs, to_dir / kBlobs, true)) return std::unexpected(ec);
  for (std::string_view suffix : {"-wal", "-shm"})
    if (!rename_if_there(with_suffix(from, suffix), with_suffix(to, suffix), false)) return std::unexpected(ec);
  if (!rename_if_there(from, to, false)) return std::unexpected(ec);
  return {};
}

void remove_vault_files(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(folder_of(path) / kBlobs, ec);
  for (std::string_view suffix : {"-wal", "-shm", ""}) fs::remove(with_suffix(path, suffix), ec);
}

std::expected<fs::path, std::error_code> make_backup_dir(const fs::path& vault_path, std::int64_t now_ms) {
  const fs::path backups = folder_of(vault_path) / "backups";
  std::error_code ec;
  fs::create_directories(backups, ec);
  if (ec) return std::unexpected(ec);
  // Bounded only to rule out a loop on a folder that refuses everything.
  for (std::int64_t n = now_ms, tries = 0; tries < 100'000; ++n, ++tries) {
    const fs::path dir = backups / ("vault-" + std::to_string(n));
    if (fs::create_directory(dir, ec)) return dir;
    if (ec && ec != std::errc::file_exists) return std::unexpected(ec);
    ec.clear();  // taken: the next number
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace account_switch

void add_switch_account_command(CommandTable& table) {
  table.add_blocking("sync_switch_account",
                     {arg::text("email"), arg::secret_text("password"), arg::secret_text("secretKey"),
                      arg::boolean("merge")},
                     sync_switch_account);
}

}  // namespace zq::app
