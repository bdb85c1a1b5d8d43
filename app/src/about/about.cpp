// The about page's commands, the local-data wipe and account deletion.

#include <stdlib.h>

#include <zq/app/about.hpp>
#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/device_errors.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/log.hpp>
#include <zq/app/open.hpp>
#include <zq/app/paths.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/secret_args.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/ssh_files.hpp>
#include <zq/app/sync.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/vault_commands.hpp>
#include <zq/app/webapps.hpp>
#include <zq/core/vault.hpp>
#include <zq/native/keychain/keystore.hpp>

#ifndef ZQ_APP_VERSION
#error "ZQ_APP_VERSION comes from app/CMakeLists.txt"
#endif
#ifndef ZQ_APP_COMMIT
// Unlike the version, whose absence stops the build, a missing commit is tolerated and reported as
// "unknown".
#define ZQ_APP_COMMIT "unknown"
#endif

namespace zq::app::about {

namespace {

namespace fs = std::filesystem;

// Shared tail for the messages of delete_error; it holds only while wipe_local has not yet run.
constexpr std::string_view kUntouched = "本机数据没有动";

std::shared_ptr<spdlog::logger> logger() { return log::get("torvanel_lib::about"); }

fs::path with_suffix(const fs::path& p, std::string_view suffix) { return fs::path(p.string() + std::string(suffix)); }

// Moves by plain rename unless the registry holds a VaultMover with its move set. move and remove
// are checked separately, so a VaultMover may replace just one of them.
std::error_code move_aside(App& app, const fs::path& from, const fs::path& to) {
  if (auto* mover = app.registry().get<VaultMover>(); mover != nullptr && mover->move) return mover->move(from, to);
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// Deletes recursively. With the standard library a path that does not exist counts as success, so
// a second call on the same path is harmless.
std::error_code remove_tree(App& app, const fs::path& p) {
  if (auto* mover = app.registry().get<VaultMover>(); mover != nullptr && mover->remove) return mover->remove(p);
  std::error_code ec;
  fs::remove_all(p, ec);
  return ec;
}

// Folders an earlier wipe could not finish with; links and files that
// happen to carry the name stay.
void remove_stale_wipes(App& app, const fs::path& folder) {
  std::error_code ec;
  // A folder that cannot be read sets ec at construction and the loop never runs; an error while
  // stepping ends it. Neither stops the wipe that follows, since stale folders are only leftovers.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder would pass it; the separate is_symlink
    // test is what keeps such a link from being treated as an old wipe folder.
    if (!p.filename().string().starts_with(".wipe-") || !it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    if (auto removed = remove_tree(app, p); removed)
      logger()->warn("清除本机数据：删除上次留下的 {} 失败：{}", p.string(), removed.message());
  }
}

// Looks at the entry itself and not at what a link points to, so a dangling link still counts as
// present and gets moved away with the rest.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The reopened vault goes back into the state; a vault that will not open
// leaves none.
void reopen(AppState& state) {
  // Expects state.vault to be empty already and vault_mutex to be held by the caller, as
  // remove_vault does.
  if (auto v = vault::Vault::open(state.vault_path); v) state.vault = std::make_unique<vault::Vault>(std::move(*v));
}

// What the wipe needs to know from the vault, copied out because the vault is gone by the time it
// is used. remote is empty when no sync service is connected.
struct Link {
  std::string account;
  std::optional<vault::RemoteInfo> remote;
};

// Must run before wipe_local: afterwards there is no vault to read the account id from, and the
// keychain entries are deleted by that id.
CmdResult<Link> read_link(App& app) {
  return with_vault(app.state(), [](vault::Vault& v) -> vault::VaultResult<Link> {
    auto remote = v.remote();
    if (!remote) return std::unexpected(remote.error());
    return Link{v.account().id, std::move(*remote)};
  });
}

std::string arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace

std::string_view app_version() { return ZQ_APP_VERSION; }
std::string_view app_commit() { return ZQ_APP_COMMIT; }

// Has three outcomes. An unexpected value means the vault file stayed and was reopened if
// possible; an empty optional means everything is gone; an optional with an error means the vault
// is gone but some file could not be deleted. The mutex is held throughout, so nobody who takes it
// sees the state half way.
CmdResult<std::optional<CmdError>> remove_vault(App& app) {
  AppState& state = app.state();
  std::lock_guard lock(state.vault_mutex);
  state.vault.reset();  // closes the database
  const fs::path& path = state.vault_path;
  // A bare file name has no parent path, and an empty folder would break the directory scan, so
  // the current directory stands in.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The way out while the vault file is still in its place: reopens it and returns the original
  // cause, even if the reopening fails too.
  auto refuse = [&](const std::error_code& ec) -> CmdResult<std::optional<CmdError>> {
    reopen(state);
    return std::unexpected(CmdError::make(code::internal, "无法删除 " + path.string() + "：" + ec.message()));
  };
  remove_stale_wipes(app, folder);

  // Everything goes into one fresh folder first, the vault file before the
  // rest: once it has moved nothing can reopen a vault whose blobs are gone,
  // and if it cannot move, nothing else has been touched.
  std::string pattern = (folder / ".wipe-XXXXXX").string();
  // mkdtemp replaces the six X in place, so pattern holds the real name afterwards, say
  // .wipe-a1B2c3. The prefix is the one remove_stale_wipes looks for, which lets the next wipe
  // finish this one if it is interrupted. Lying beside the vault, the folder can normally be
  // reached by a rename without copying.
  if (::mkdtemp(pattern.data()) == nullptr) return refuse(std::error_code(errno, std::generic_category()));
  const fs::path aside(pattern);
  // A missing vault file is no error: the remaining files are still cleared.
  if (present(path)) {
    if (auto ec = move_aside(app, path, aside / path.filename()); ec) {
      std::error_code ignored;
      // Plain remove takes only an empty folder, which this one is, as the vault was to be its
      // first entry.
      fs::remove(aside, ignored);
      return refuse(ec);
    }
  }
  // The vault is gone from here on: what stays behind is reported, not fatal.
  std::optional<CmdError> leftover;
  // Logs each failure but keeps just the first for the caller. If both the blobs and the wipe
  // folder resist, the answer names the blobs.
  auto note = [&](const fs::path& p, const std::error_code& ec) {
    logger()->warn("清除本机数据：删除 {} 失败：{}", p.string(), ec.message());
    if (!leftover) leftover = CmdError::make(code::internal, "无法删除 " + p.string() + "：" + ec.message());
  };
  // Falls back to deleting in place when the move fails, and notes a failure only when both ways
  // fail. Absent files are skipped silently.
  auto move_or_delete = [&](const fs::path& p) {
    if (!present(p)) return;
    if (auto ec = move_aside(app, p, aside / p.filename()); !ec) return;
    if (auto ec = remove_tree(app, p); ec) note(p, ec);
  };
  // The database's side files carry the vault's full name plus a suffix: vault.db would have
  // vault.db-wal and vault.db-shm.
  move_or_delete(with_suffix(path, "-wal"));
  move_or_delete(with_suffix(path, "-shm"));
  move_or_delete(folder / "blobs");
  // The actual deletion happens here, in one go. If it stops part way, the rest sits under the
  // .wipe- name, where the next wipe picks it up.
  if (auto ec = remove_tree(app, aside); ec) note(aside, ec);
  return leftover;
}

// Stops early only if the vault could not be removed, with keys and settings untouched. After that
// each step runs whatever the earlier ones returned, and the first failure is answered at the end.
// An error therefore does not mean that nothing was wiped.
CmdResult<void> wipe_local(App& app, std::string account) {
  auto remove = [&app] { return remove_vault(app); };
  auto removed = remove();
  if (!removed) return std::unexpected(removed.error());

  // Failures are answered in the order the steps ran; each is logged.
  std::optional<CmdError> failure = std::move(*removed);
  // Goes on after a failed entry so that one stubborn key does not keep the others in the
  // keychain.
  auto forget_keys = [&]() -> std::optional<CmdError> {
    std::optional<CmdError> first;
    for (std::string_view name :
         {keystore::kSecretKey, keystore::kDeviceToken, keystore::kBiometricVaultKey, keystore::kBiometricSeKey}) {
      auto r = keystore::delete_(account, name);
      if (r) continue;
      // Every failure is logged: a Secret Key left behind must not pass unseen.
      logger()->warn("清除本机数据：删除钥匙串条目 {} 失败：{}", name, r.error().message());
      if (!first) first = from_keystore(r.error());
    }
    return first;
  };
  auto forgotten = forget_keys();
  // A leftover file from remove_vault outranks a keychain error, which in turn outranks a settings
  // error.
  if (!failure) failure = std::move(forgotten);

  // Resets only the settings that belong to the account, namely biometrics and the key groups and
  // targets; the other settings stay as they were.
  auto reset = [&app] {
    return update_settings(app.state(), [](Settings& s) {
      s.biometric_enabled = false;
      s.biometric_pending = false;
      s.api_key_group.reset();
      s.api_key_targets.clear();
      s.ssh_key_group.reset();
    });
  };
  auto saved = reset();
  if (!saved) {
    logger()->warn("清除本机数据：重置账号相关的设置失败：{}", saved.error().message);
    if (!failure) failure = saved.error();
  }

  // The files hub may not be registered, and the result of its cleanup does not affect the answer.
  if (auto* files = app.registry().get<ssh_files::FilesHub>()) {
    auto cleanup = [files] { return files->cleanup(); };
    (void)cleanup();
  }
  StateRegistry& r = app.registry();
  forget_hubs(app);
  if (auto* sync = r.get<SyncHandle>()) sync->reconfigure();
  webapp::reset(app);
  // Sent even when a step failed, because the vault is already gone by now and listeners must
  // learn of it. It comes after the hubs, sync and web apps have been reset.
  notify(app, kVaultChanged);
  if (failure) return std::unexpected(std::move(*failure));
  return CmdResult<void>();
}

// Turns a failed server call into an answer for the user. A 404 is tested before the error codes,
// so it always reads as a server without this feature. Api errors with an unlisted code, and other
// kinds, fall through to the general sync error at the end.
CmdError delete_error(const sync::SyncError& e) {
  const std::string text = e.message();
  const std::string untouched(kUntouched);
  if (e.kind == sync::SyncError::Kind::Network)
    return CmdError::make(code::network, "连不上同步服务器，" + untouched + "。请检查网络后稍后重试");
  if (e.kind == sync::SyncError::Kind::Api) {
    if (e.status == 404)
      return CmdError::make(code::unsupported, "同步服务器的版本还不支持注销账号，" + untouched + "。请等服务器更新后再试");
    if (e.code == "locked") return CmdError::make(code::locked, text + "。" + untouched);
    if (e.code == "disabled")
      return CmdError::make(code::disabled, "账号已被管理员停用，没法从这里注销，" + untouched +
                                                "。请联系管理员删除账号；只想清掉这台电脑上的数据，可以改用“清除本机数据”");
    if (e.code == "last_admin") return CmdError::make(code::last_admin, text + "。" + untouched);
    if (e.code == "unauthorized")
      return CmdError::make(code::unauthorized,
                            "服务器不认本设备的登录：本设备可能已被注销，或者账号已经不存在，没法从这里删除服务器上的数据。"
                            "只想清掉这台电脑上的数据，可以改用“清除本机数据”");
    if (e.code == "invalid_credentials")
      return CmdError::make(code::invalid_credentials, "服务器上的主密码和本机的对不上，可能在其他设备上改过主密码，" +
                                                           untouched + "。请先到“同步与设备”立即同步，再用最新的主密码重试");
  }
  return CmdError::make(code::sync, "注销失败：" + text + "。" + untouched);
}

Json app_info(App& app) {
  AppState& state = app.state();
  Json o = Json::object();
  o["version"] = std::string(app_version());
  o["commit"] = std::string(app_commit());
#ifdef NDEBUG
  o["debug"] = false;
#else
  o["debug"] = true;
#endif
  o["os"] = "linux";
  o["arch"] = arch();
  // The vault's own folder comes first, since the vault path decides where the data lies; data_dir
  // is used only when that path has no parent.
  o["data_dir"] = (state.vault_path.has_parent_path() ? state.vault_path.parent_path() : state.data_dir).string();
  auto dirs = resolve_app_dirs();
  // Null when the folders cannot be resolved; app_open_dir relies on this and answers not_found.
  o["log_dir"] = dirs ? Json(dirs->logs.string()) : Json(nullptr);
  o["isolated"] = false;
  o["server"] = server_url();
  return o;
}

namespace {

// Asks for no password and needs no server. The order matters: the link is read from the vault,
// the device is revoked while its token is still in the keychain, and only then is the local data
// wiped.
Outcome reset_all_data(Ctx& ctx) {
  App& app = ctx.app;
  auto link = read_link(app);
  if (!link) return std::unexpected(link.error());
  if (link->remote) {
    // Best effort: the server may be gone for good.
    const std::string device = link->remote->device_id;
    auto revoke = [&device](const sync::Client& c) { return c.revoke_device(device); };
    auto r = with_client(app, revoke);
    if (!r) logger()->warn("清除本机数据：注销本设备失败，继续清除：{}", r.error().message);
  }
  auto wiped = wipe_local(app, link->account);
  if (!wiped) return std::unexpected(wiped.error());
  logger()->info("已清除本机数据（账号 {}）", link->account);
  return Reply(nullptr);
}

// Checks the password locally, deletes on the server, then wipes this computer. Each step returns
// on failure, so local data is touched only after the server has agreed, or when there is no
// server.
Outcome delete_account(Ctx& ctx) {
  App& app = ctx.app;
  const core::SecretBytes& password = ctx.args.get<core::SecretBytes>("password");
  auto link = read_link(app);
  if (!link) return std::unexpected(link.error());

  const std::string account = link->account;
  auto read_key = [&account] { return commands::secret_key_for(account, std::nullopt); };
  auto secret_key = read_key();
  if (!secret_key) return std::unexpected(secret_key.error());
  // Deriving the key doubles as the password check: a wrong one gives wrong_credentials here,
  // before any request is sent.
  auto derive = [&] {
    return with_vault(app.state(), [&](vault::Vault& v) { return v.derive_auth_key(password.view(), *secret_key); });
  };
  auto auth_key = derive();
  if (!auth_key) {
    if (auth_key.error().code == code::wrong_credentials)
      return std::unexpected(CmdError::make(code::wrong_credentials, "主密码不正确"));
    return std::unexpected(auth_key.error());
  }

  // Without a sync connection there is no server account to delete, so the wipe alone completes
  // the command. The password has been checked by this point.
  if (!link->remote) {
    auto wiped = wipe_local(app, account);
    if (!wiped) return std::unexpected(wiped.error());
    logger()->info("已注销账号：没有连接同步服务，只清除了本机数据（账号 {}）", account);
    return Reply(nullptr);
  }

  // Stays empty if no request could be made, which is told apart from a request that failed: the
  // first answers not_connected, the second goes through delete_error.
  std::optional<sync::SyncResult<void>> deleted;
  auto call = [&] {
    auto client = connection(app);
    if (!client) return;
    proto::DeleteAccountRequest request;
    request.auth_key.assign(auth_key->data(), auth_key->data() + auth_key->size());
    deleted = client->delete_account(request);
    // The request holds its own copy of the key, so that copy is wiped as soon as the call
    // returns, whether it succeeded or not.
    core::secure_wipe(request.auth_key.data(), request.auth_key.size());
  };
  call();
  if (!deleted)
    return std::unexpected(CmdError::make(
        code::not_connected,
        "本机找不到同步登录凭据，没法删除服务器上的数据。可以先到“同步与设备”重新登录再注销；只想清掉这台电脑上的数据，可以改用“清除本机数据”"));
  // Only a 2xx answer deletes anything here: a redirect, a dropped
  // connection or a time-out leaves all local data.
  if (!*deleted) return std::unexpected(delete_error(deleted->error()));

  logger()->info("服务器上的账号已注销（{}，账号 {}）", link->remote->email, account);
  auto wiped = wipe_local(app, account);
  // Has its own code because the server side cannot be undone: repeating the deletion would not
  // help, only the local wipe is left to do.
  if (!wiped)
    return std::unexpected(CmdError::make(code::local_wipe_failed, "服务器上的账号和数据已经删除，但清除本机数据时出错：" +
                                                                          wiped.error().message +
                                                                          "。请稍后用“清除本机数据”再试一次"));
  logger()->info("已注销账号，本机数据已清除（账号 {}）", account);
  return Reply(nullptr);
}

// Collects what the user should see before wiping. The lock is held to the end because v refers to
// the vault inside the state.
Outcome reset_preview(Ctx& ctx) {
  AppState& state = ctx.app.state();
  std::lock_guard lock(state.vault_mutex);
  // The same answer with_vault gives reset_all_data and delete_account.
  if (!state.vault) return std::unexpected(detail::not_initialized());
  vault::Vault& v = *state.vault;
  auto remote = v.remote();
  if (!remote) return std::unexpected(from_vault(remote.error()));
  Json o = Json::object();
  // Without a remote there is nothing to upload, so pending stays false and the vault is not
  // asked.
  bool pending = false;
  if (*remote) {
    auto p = v.has_pending_changes();
    if (!p) return std::unexpected(from_vault(p.error()));
    pending = *p;
  }
  o["email"] = *remote ? Json((*remote)->email) : Json(nullptr);
  o["admin"] = *remote && (*remote)->role == "admin";
  auto items = v.list(std::nullopt);
  // A failed listing only blanks the count, whereas a failure to read the remote or the pending
  // changes fails the command.
  o["items"] = items ? Json(items->size()) : Json(nullptr);
  o["pending"] = pending;
  return Reply(std::move(o));
}

// Accepts exactly the two words, so the handler can treat anything other than "data" as the logs.
std::expected<std::string, std::string> read_dir(const Json& v) {
  if (v.is_string() && (v == "data" || v == "logs")) return v.get<std::string>();
  return std::unexpected(std::string("expected \"data\" or \"logs\""));
}

Outcome app_open_dir(Ctx& ctx) {
  const std::string& which = ctx.args.get<std::string>("which");
  Json info = app_info(ctx.app);
  const Json& dir = info[which == "data" ? "data_dir" : "log_dir"];
  std::error_code ec;
  // The string test must come first: a null log_dir cannot be read as a string.
  if (!dir.is_string() || !fs::is_directory(dir.get<std::string>(), ec))
    return std::unexpected(CmdError::make(code::not_found, "目录还不存在"));
  if (auto r = open::open(ctx.app.require<Opener>(), Target::folder, dir.get<std::string>()); !r)
    return std::unexpected(CmdError::make(code::internal, r.error()));
  return Reply(nullptr);
}

}  // namespace

void add_about_commands(CommandTable& table) {
  table.add_sync("app_info", {}, [](Ctx& ctx) -> Outcome { return Reply(app_info(ctx.app)); });
  table.add_sync("app_open_dir", {arg::record<std::string>("which", read_dir)}, app_open_dir);
  table.add_sync_vault("reset_preview", {}, reset_preview);
  // Both wiping commands are registered as blocking, as they wait for the server and delete whole
  // folders.
  table.add_blocking("reset_all_data", {}, reset_all_data);
  table.add_blocking("delete_account", {arg::secret_text("password")}, delete_account);
}

}  // namespace zq::app::about
