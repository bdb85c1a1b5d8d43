// sync_connect, sync_login_new_device, sync_cancel_login, sync_disconnect,
// sync_now, sync_info,
// and the operations every server-facing command shares (sync_err,
// this_device, account_id, with_client).

#include <array>
#include <filesystem>
#include <system_error>

#include <zq/app/app_state.hpp>
#include <zq/app/device_errors.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/log.hpp>
#include <zq/app/machine_name.hpp>
#include <zq/app/paths.hpp>
#include <zq/app/secret_args.hpp>
#include <zq/app/sync.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/vault_commands.hpp>
#include <zq/core/sync/account.hpp>
#include <zq/core/vault.hpp>
#include <zq/native/keychain/keystore.hpp>

namespace zq::app {

namespace {

// Server codes the front end branches on; every other code reads `sync`.
constexpr std::array<std::string_view, 9> kKnownServerCodes = {
    code::locked,    code::network,      code::conflict,       code::disabled,           code::forbidden,
    code::unauthorized, code::invite_invalid, code::account_mismatch, code::invalid_credentials};

// Answers both refusals in sync_login_new_device: the slot claimed by a running command, and a
// vault already open.
constexpr std::string_view kVaultExists = "本机已有保险库";
constexpr std::string_view kSecretKeyFormat = "Secret Key 格式不正确";
// The {} is filled by a plain text replace in sync_disconnect, so it must stay in the text:
// without it find returns npos and replace throws.
constexpr std::string_view kRemoteOnlyFiles =
    "还有 {} 个文件只在服务器上。断开前请在文件保险箱里把它们标记为“离线可用”并等下载完成，否则断开后将无法打开";

// The span borrows the string's bytes, so the string must outlive the call that reads them.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::shared_ptr<spdlog::logger> logger() { return log::get("torvanel_lib::sync_commands"); }

// After the server link or the device token changed: a new channel, a cycle
// at once, and the front end told.
void wake_after_link_change(App& app) {
  // The handle is absent when the sync worker was not started; the front end is still told of the
  // change.
  if (auto* sync = app.registry().get<SyncHandle>()) {
    sync->reconfigure();
    sync->now();
  }
  notify(app, kVaultChanged);
}

// The right to fill the empty vault slot, shared with create_vault: held
// from the first check until the new vault is installed or discarded.
class JoinClaim {
 public:
  // exchange returns the former value, so of two commands racing for the slot exactly one sees
  // false and holds it.
  explicit JoinClaim(AppState& state) : state_(state), held_(!state.vault_creation.exchange(true)) {
    if (held_) {
      // The old cancel flag is cleared before vault_joining is raised. sync_cancel_login sets the
      // flag only once it sees a join running, so in the other order a cancel arriving between the
      // two lines would be lost.
      state_.join_cancelled = false;
      state_.vault_joining = true;
    }
  }
  ~JoinClaim() {
    // A claim that was refused leaves the flags alone, as they belong to the command that holds
    // the slot.
    if (!held_) return;
    // Lowered before the slot is given back; otherwise the next claim could raise vault_joining
    // and have it cleared by this one.
    state_.vault_joining = false;
    state_.vault_creation = false;
  }
  JoinClaim(const JoinClaim&) = delete;
  JoinClaim& operator=(const JoinClaim&) = delete;
  bool held() const noexcept { return held_; }

 private:
  AppState& state_;
  bool held_;
};

// The vault file and its companions, each with whether it existed before.
struct VaultFiles {
  explicit VaultFiles(const std::filesystem::path& db) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      paths[i] = db;
      // += appends to the file name without a separator, so vault.db gives vault.db, vault.db-wal
      // and vault.db-shm. The last two are SQLite's write-ahead log and its shared memory.
      paths[i] += std::array<const char*, 3>{"", "-wal", "-shm"}[i];
      std::error_code ec;
      // When the check itself fails the file counts as existing, so remove_created never deletes
      // something it could not rule out as older.
      existed[i] = std::filesystem::exists(paths[i], ec) || ec;
    }
  }
  // Removes the files this command created and nothing else.
  void remove_created() const {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (existed[i]) continue;
      std::error_code ec;
      // A file that was never created is no error for remove, so a join that failed early logs
      // nothing here.
      std::filesystem::remove(paths[i], ec);
      if (ec) logger()->warn("删除未完成的保险库文件 {} 失败：{}", paths[i].string(), ec.message());
    }
  }
  std::array<std::filesystem::path, 3> paths;
  std::array<bool, 3> existed{};
};

// Links the vault already on this machine to a server account. The account id and Secret Key are
// found first, then the server call yields a session whose token goes to the keystore, and only
// then is the sync worker woken to use it.
Outcome sync_connect(Ctx& ctx) {
  App& app = ctx.app;
  const core::SecretBytes& password = ctx.args.get<core::SecretBytes>("password");
  const std::string& email = ctx.args.get<std::string>("email");
  const std::string* invite = ctx.args.opt<std::string>("inviteCode");
  // Every mode other than "register" means logging in to an existing account; no value is refused.
  const bool register_new = ctx.args.get<std::string>("mode") == "register";

  auto account = account_id(app);
  if (!account) return std::unexpected(std::move(account.error()));

  auto find = [&] { return commands::secret_key_for(*account, std::nullopt); };
  auto secret_key = find();
  if (!secret_key) return std::unexpected(std::move(secret_key.error()));

  AppState& state = app.state();
  // Gathers a failure to build the client and a failure of the server call into one result, so a
  // single sync_err below covers both.
  auto link = [&]() -> sync::SyncResult<proto::SessionResponse> {
    auto client = client_for(app, server_url());
    if (!client) return std::unexpected(std::move(client.error()));
    // The slot carries the mutex along with the vault, and no lock is taken here before the server
    // call.
    const sync::VaultSlot slot{state.vault_mutex, state.vault};
    if (register_new) {
      std::optional<std::string_view> code;
      if (invite != nullptr) code = *invite;
      return sync::register_account(*client, slot, email, password.view(), *secret_key, code, this_device());
    }
    return sync::login_existing(*client, slot, email, password.view(), *secret_key, this_device());
  };
  auto session = link();
  if (!session) return std::unexpected(sync_err(session.error()));

  auto store = [&] { return keystore::set(*account, keystore::kDeviceToken, as_bytes(session->token)); };
  auto stored = store();
  if (!stored) return std::unexpected(from_keystore(stored.error()));

  wake_after_link_change(app);
  return Reply(nullptr);
}

// Builds a vault on a machine that has none. The new vault stays local to this command until the
// login has succeeded and both keys are stored; each earlier failure after the login began removes
// the files it made, and state.vault stays empty.
Outcome sync_login_new_device(Ctx& ctx) {
  App& app = ctx.app;
  AppState& state = app.state();
  const core::SecretBytes& password = ctx.args.get<core::SecretBytes>("password");
  const core::SecretBytes& typed_key = ctx.args.get<core::SecretBytes>("secretKey");
  const std::string& email = ctx.args.get<std::string>("email");

  // Until the new vault is installed or its files are gone, create_vault
  // finds the slot taken.
  const JoinClaim claim(state);
  if (!claim.held()) return std::unexpected(CmdError::make(code::already_exists, kVaultExists));
  {
    // Holding the claim only proves that nobody else is filling the slot; it may have been filled
    // long ago. The lock can be dropped after this check because the claim keeps other claimants
    // out until the end.
    auto lock = detail::lock_vault(state);
    if (state.vault) return std::unexpected(CmdError::make(code::already_exists, kVaultExists));
  }

  auto secret_key = crypto::SecretKey::parse(typed_key.view());
  if (!secret_key) return std::unexpected(CmdError::make(code::secret_key_format, kSecretKeyFormat));

  const std::filesystem::path path = state.vault_path;
  // A bare file name has an empty parent path, and there is then no folder to create.
  if (const auto folder = path.parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(CmdError::make(code::internal, ec.message()));
  }
  // Must be taken before the login creates the database, or the new files would count as older
  // ones and be left behind after a failure.
  const VaultFiles files(path);

  auto join = [&]() -> sync::SyncResult<sync::NewDevice> {
    auto client = client_for(app, server_url());
    if (!client) return std::unexpected(std::move(client.error()));
    // The login gets the address of the cancel flag, so sync_cancel_login can reach it from
    // another thread while it runs.
    return sync::login_new_device(*client, path, email, password.view(), *secret_key, this_device(),
                                  &state.join_cancelled);
  };
  auto joined = join();
  if (!joined) {
    files.remove_created();
    // A cancel noticed inside the login arrives as an Api error; it is picked out here so that the
    // front end gets the cancelled code rather than what sync_err would choose.
    if (joined.error().kind == sync::SyncError::Kind::Api && joined.error().code == sync::kLoginCancelled)
      return std::unexpected(CmdError::make(code::cancelled, joined.error().message()));
    return std::unexpected(sync_err(joined.error()));
  }
  if (state.join_cancelled) {
    // Cancelled while the server answered: the device it made goes again.
    { vault::Vault closing = std::move(joined->vault); }
    // The scope above has already destroyed the vault, so its files are closed before they are
    // removed.
    files.remove_created();
    if (auto client = client_for(app, server_url()))
      (void)std::move(*client).with_token(joined->session.token).revoke_device(joined->session.device_id);
    return std::unexpected(CmdError::make(code::cancelled, "登录已取消"));
  }

  // Read from the joined vault, because state.vault is still empty at this point.
  const std::string account = joined->vault.account().id;
  const core::SecretBytes key_text = secret_key->to_display();
  auto store = [&]() -> std::expected<void, keystore::KeystoreError> {
    // The token is written only if the Secret Key was; either failure leads to the undo below.
    if (auto r = keystore::set(account, keystore::kSecretKey, key_text.span()); !r) return r;
    return keystore::set(account, keystore::kDeviceToken, as_bytes(joined->session.token));
  };
  auto stored = store();
  if (!stored) {
    // A retry must start clean: no vault files, and no device left behind
    // on the server holding a token nobody kept.
    auto undo = [&] {
      { vault::Vault closing = std::move(joined->vault); }
      files.remove_created();
      if (auto client = client_for(app, server_url()))
        (void)std::move(*client).with_token(joined->session.token).revoke_device(joined->session.device_id);
      return true;
    };
    undo();
    return std::unexpected(from_keystore(stored.error()));
  }

  {
    // The lock covers just the installation and ends before the worker and front end are told, so
    // that they can take it themselves.
    auto lock = detail::lock_vault(state);
    state.vault = std::make_unique<vault::Vault>(std::move(joined->vault));
  }
  wake_after_link_change(app);
  return Reply(nullptr);
}

// Refuses while files exist only on the server, then undoes the link from the outside in: the
// device on the server, the link in the vault, the token in the keystore.
Outcome sync_disconnect(Ctx& ctx) {
  App& app = ctx.app;
  auto account = account_id(app);
  if (!account) return std::unexpected(std::move(account.error()));

  auto count = with_vault(app.state(), [](vault::Vault& v) { return v.remote_only_files(); });
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count != 0) {
    // With three such files the {} becomes 3; the constant itself is copied first and stays
    // unchanged.
    std::string message(kRemoteOnlyFiles);
    message.replace(message.find("{}"), 2, std::to_string(*count));
    return std::unexpected(CmdError::make(code::remote_only_files, message));
  }

  auto remote = with_vault(app.state(), [](vault::Vault& v) { return v.remote(); });
  if (!remote) return std::unexpected(std::move(remote.error()));
  if (*remote) {
    // Best effort: an unreachable server must not keep the user linked.
    const std::string device_id = (*remote)->device_id;
    auto revoke = [&device_id](const sync::Client& c) { return c.revoke_device(device_id); };
    // Has to come before the link is cleared and the token deleted, since the request to the
    // server relies on them.
    auto revoked = with_client(app, revoke);
    if (!revoked) logger()->info("吊销本设备失败：{}", revoked.error().message);
  }

  auto cleared = with_vault(app.state(), [](vault::Vault& v) { return v.clear_remote(); });
  if (!cleared) return std::unexpected(std::move(cleared.error()));

  auto forget = [&] { return keystore::delete_(*account, keystore::kDeviceToken); };
  auto deleted = forget();
  if (!deleted) return std::unexpected(from_keystore(deleted.error()));

  wake_after_link_change(app);
  return Reply(nullptr);
}

// Stops a running sync_login_new_device or sync_switch_account at its next
// step; nothing to do when none runs.
Outcome sync_cancel_login(Ctx& ctx) {
  AppState& state = ctx.app.state();
  // This is only a request: the reply goes out at once, while the running command may still be
  // cleaning up.
  if (state.vault_joining || state.account_switching) state.join_cancelled = true;
  return Reply(nullptr);
}

Outcome sync_now(Ctx& ctx) {
  // The worker runs from the start on; without it (a test turned it off)
  // the dispatcher answers the missing facility.
  ctx.app.require<SyncHandle>().now();
  return Reply(nullptr);
}

Outcome sync_info(Ctx& ctx) {
  App& app = ctx.app;
  AppState& state = app.state();
  Json remote = nullptr;
  {
    auto lock = detail::lock_vault(state);
    if (state.vault) {
      // A failed read and an unlinked vault both leave remote null, the same answer as having no
      // vault. to_json runs under the lock because the record comes from the vault.
      if (auto r = state.vault->remote(); r && *r) remote = (*r)->to_json();
    }
  }
  Json info = Json::object();
  info["default_server"] = server_url();
  info["remote"] = std::move(remote);
  const auto* sync = app.registry().get<SyncHandle>();
  // Without a worker the front end gets a default status, so the key is present in every reply.
  info["status"] = (sync != nullptr ? sync->snapshot() : SyncStatus{}).to_json();
  return Reply(std::move(info));
}

}  // namespace

CmdError sync_err(const sync::SyncError& e) {
  using Kind = sync::SyncError::Kind;
  // The fallback for anything the switch does not narrow down, including Api codes missing from
  // kKnownServerCodes.
  std::string_view c = code::sync;
  switch (e.kind) {
    case Kind::Network: c = code::network; break;
    case Kind::BadReply: c = code::sync; break;
    case Kind::Rollback: c = code::rollback; break;
    case Kind::VaultFailure: c = code::sync; break;
    // A server code on the list passes through, so code::conflict stays conflict, while an
    // unlisted one reads sync. The view is set to the list's constant and not to e.code, so it
    // does not depend on the error's lifetime.
    case Kind::Api:
      for (std::string_view known : kKnownServerCodes)
        if (e.code == known) c = known;
      break;
  }
  return CmdError::make(c, e.message());
}

proto::DeviceInfo this_device() { return proto::DeviceInfo{machine_name(), "linux"}; }

// Returns a copy of the id, so the caller may use it after the vault access has ended.
CmdResult<std::string> account_id(App& app) {
  return with_vault(app.state(), [](vault::Vault& v) -> vault::VaultResult<std::string> { return v.account().id; });
}

// Argument names here must match those the handlers read, and an argument marked opt is read with
// args.opt, which gives null when it is left out. Commands that talk to the server are registered
// as blocking; the cancel must not be, as it has to get through while a login is running.
void add_sync_commands(CommandTable& table) {
  table.add_blocking("sync_connect",
                     {arg::text("email"), arg::secret_text("password"), arg::text("inviteCode").opt(), arg::text("mode")},
                     sync_connect);
  table.add_blocking("sync_login_new_device",
                     {arg::text("email"), arg::secret_text("password"), arg::secret_text("secretKey")},
                     sync_login_new_device);
  table.add_sync("sync_cancel_login", {}, sync_cancel_login);
  table.add_blocking("sync_disconnect", {}, sync_disconnect);
  table.add_sync("sync_now", {}, sync_now);
  table.add_sync_vault("sync_info", {}, sync_info);
}

}  // namespace zq::app
