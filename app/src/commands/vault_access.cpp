/*
 * Controls access to the single vault held in AppState and turns its errors into command errors.
 * Code that touches state.vault first takes the mutex through lock_vault and checks for null,
 * since no vault may be installed yet. Locking the vault goes on to hide the web-app hook and
 * notify the front end, both after the mutex is released.
 */
#include <zq/app/vault_access.hpp>

#include <boost/asio/post.hpp>

#include <zq/app/hooks.hpp>
#include <zq/app/log.hpp>
#include <zq/core/vault.hpp>

namespace zq::app {

CmdError from_vault(const vault::VaultError& e) {
  using K = vault::VaultError::Kind;
  std::string_view c = code::internal;
  switch (e.kind) {
    case K::Locked: c = code::locked; break;
    case K::WrongCredentials: c = code::wrong_credentials; break;
    case K::WrongRecoveryCode: c = code::wrong_recovery_code; break;
    case K::NotFound: c = code::not_found; break;
    case K::AlreadyExists: c = code::already_exists; break;
    case K::NotInitialized: c = code::not_initialized; break;
    case K::Corrupt:
    case K::Crypto:
    case K::Db:
    case K::Io: c = code::internal; break;
  }
  return CmdError::make(c, e.message());
}

namespace detail {

std::unique_lock<std::mutex> lock_vault(AppState& state) {
  if (on_event_loop()) {
    // Sync commands that take the vault lock must be registered as
    // sync_vault: a key derivation holding the lock would freeze the windows.
    log::get("vault")->error("vault lock taken on the event-loop thread");
  }
  // The check above only logs; the caller still waits here. The mutex is not recursive, so a
  // thread already holding this lock must not ask for it again.
  return std::unique_lock<std::mutex>(state.vault_mutex);
}

CmdError not_initialized() { return from_vault(vault::VaultError::NotInitialized()); }

}  // namespace detail

// False when no vault is installed. The lock ends on return, so the answer may be out of date by
// the time it is used.
bool vault_unlocked(AppState& state) {
  auto lock = detail::lock_vault(state);
  return state.vault && state.vault->is_unlocked();
}

void lock_now(App& app) {
  AppState& state = app.state();
  {
    auto lock = detail::lock_vault(state);
    if (state.vault) {
      if (!state.vault->is_unlocked()) return;  // already locked: nothing at all
      state.vault->lock();
    }
  }
  // Runs outside the block above so that a hook or listener needing the vault lock cannot
  // deadlock.
  if (auto* webapp = app.registry().get<WebAppHook>()) webapp->hide();
  notify(app, kVaultChanged);
}

void lock_now_soon(App& app) {
  // The task holds app by reference, so the App must outlive it.
  boost::asio::post(app.runtime().blocking_executor(), [&app] { lock_now(app); });
}

void forget_hubs(App& app) {
  StateRegistry& r = app.registry();
  // A hook that is not registered comes back null and is skipped.
  if (auto* h = r.get<FileHook>()) h->forget();
  if (auto* h = r.get<RepoHook>()) h->forget();
  if (auto* h = r.get<SecretHook>()) h->forget();
  if (auto* h = r.get<QuotaHook>()) h->forget();
  if (auto* h = r.get<AgentHook>()) h->forget();
}

}  // namespace zq::app
