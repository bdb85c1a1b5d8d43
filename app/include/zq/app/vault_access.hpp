#pragma once
// The rules every part of the application follows when it touches the vault:
//  - with_vault runs one operation on the open vault under the vault lock,
//    turning "no vault" and vault errors into CmdError;
//  - notify announces a change to the front end and wakes the workers;
//  - lock_now locks the vault from anywhere and announces it.
//
// The vault lock is not re-entrant and notify takes it itself: operations run
// by with_vault must not call notify, take the lock again or wait for the
// network.

#include <expected>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/cmd_error.hpp>

namespace zq::app {

inline constexpr std::string_view kItemsChanged = "items-changed";
inline constexpr std::string_view kVaultChanged = "vault-changed";
inline constexpr std::string_view kAgentChanged = "agent-changed";

namespace detail {
// Takes the vault lock; complains in the log when called on the event loop.
std::unique_lock<std::mutex> lock_vault(AppState& state);
CmdError not_initialized();
}  // namespace detail

// Runs `op(Vault&)` under the vault lock on the calling thread. `op` answers
// std::expected<T, VaultError>; the result is CmdResult<T>. With no vault:
// not_initialized. The locked state is not checked here: operations that
// need the key answer VaultError::Locked themselves.
template <class F>
auto with_vault(AppState& state, F&& op) {
  using R = std::invoke_result_t<F, vault::Vault&>;
  using T = typename R::value_type;
  auto lock = detail::lock_vault(state);
  if (!state.vault) return CmdResult<T>(std::unexpected(detail::not_initialized()));
  R r = std::forward<F>(op)(*state.vault);
  if (!r) return CmdResult<T>(std::unexpected(from_vault(r.error())));
  if constexpr (std::is_void_v<T>) {
    return CmdResult<void>();
  } else {
    return CmdResult<T>(std::move(*r));
  }
}

// Whether a vault exists and is unlocked, read under the vault lock.
bool vault_unlocked(AppState& state);

// Tells the front end and every registered worker about `event`
// ("items-changed" or "vault-changed"). Never fails; hooks not registered are
// skipped. Must not be called while holding the vault lock.
void notify(App& app, std::string_view event);

// Locks the vault. An already locked vault: nothing happens. Otherwise (an
// unlocked vault, or no vault at all) the web-app window is hidden and
// "vault-changed" announced.
void lock_now(App& app);

// lock_now for callers on the event-loop thread (the lock shortcut, the
// menu-bar menu): it runs on the blocking pool and this returns at once, so
// the windows never wait for a vault lock that a key derivation holds.
void lock_now_soon(App& app);

// After the account changed or the local data went: the hubs drop what they
// knew, in the order files, repositories, secret files, quota, SSH agent;
// hubs not running are skipped.
void forget_hubs(App& app);

}  // namespace zq::app
