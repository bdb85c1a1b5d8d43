#pragma once
// Joining a vault and an account on the sync server.
//
//   register_account  the open vault becomes a new account (its own id, salt,
//                     parameters and wrapped keys);
//   login_existing    the open vault already belongs to the account; this
//                     device joins it as a new device;
//   login_new_device  no vault yet: one is built from the account.
//
// Each ends with the server's SessionResponse (the device's token, its id
// and the account bundle) and a vault whose account row names the server,
// the account's e-mail, the device and its role. The server receives only
// the authentication key derived from the password and the Secret Key.
//
// The flows and the sync cycle reach the shared vault through a VaultSlot:
// the mutex is taken for each local step alone and released before every
// request, so the vault stays usable while the server answers; each step
// looks again, and a vault gone meanwhile gives NotInitialized.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <zq/core/crypto/keys.hpp>
#include <zq/core/sync/client.hpp>
#include <zq/core/vault.hpp>

namespace zq::sync {

// The application's vault mutex and the slot it guards (the account switch
// passes a private pair of its own).
struct VaultSlot {
  std::mutex& mutex;
  std::unique_ptr<vault::Vault>& vault;
};

// Runs `step(Vault&)` (returning a VaultResult) on the open vault with the
// mutex held. No open vault gives VaultFailure(NotInitialized); a failing
// step gives VaultFailure with its error.
template <class Step>
auto locked(VaultSlot slot, Step&& step)
    -> SyncResult<typename std::invoke_result_t<Step, vault::Vault&>::value_type> {
  std::lock_guard guard(slot.mutex);
  if (!slot.vault) return std::unexpected(SyncError::VaultFailure(vault::VaultError::NotInitialized()));
  auto result = std::forward<Step>(step)(*slot.vault);
  if (!result) return std::unexpected(SyncError::VaultFailure(std::move(result.error())));
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The error of a local vault that does not belong to the account: Api
// "account_mismatch", 409.
SyncError account_mismatch();

// Writes the server link into the vault's account row: the client's address,
// the e-mail of the server's bundle (not the typed text), the device id and
// the role ("admin" or "member").
vault::VaultResult<void> link_account(vault::Vault& v, std::string_view server_url,
                                      const proto::SessionResponse& session);

// The open vault becomes a new account. A wrong password is VaultFailure
// (nothing is sent). The invite code is sent as typed when it holds anything
// but white space, else null; the e-mail is trimmed. If linking fails after
// the server made the account, the account stays (login_existing links the
// vault to it later).
SyncResult<proto::SessionResponse> register_account(const Client& client, VaultSlot slot,
                                                    std::string_view email,
                                                    std::string_view password,
                                                    const crypto::SecretKey& secret_key,
                                                    std::optional<std::string_view> invite_code,
                                                    const proto::DeviceInfo& device);

// This device joins the account the open vault belongs to. A salt that is
// not the vault's gives account_mismatch before any key is derived; a wrong
// password gives Api "invalid_credentials" (401) without a login request; a
// login that lands in another account withdraws the new device and gives
// account_mismatch.
SyncResult<proto::SessionResponse> login_existing(const Client& client, VaultSlot slot,
                                                  std::string_view email,
                                                  std::string_view password,
                                                  const crypto::SecretKey& secret_key,
                                                  const proto::DeviceInfo& device);

struct NewDevice {
  vault::Vault vault;  // open and unlocked; the caller puts it under its mutex
  proto::SessionResponse session;
};

// The highest key-derivation cost taken from a server: 1 GiB and 10 passes.
inline constexpr std::uint32_t kMaxServerKdfMemoryKib = 1024 * 1024;
inline constexpr std::uint32_t kMaxServerKdfPasses = 10;
// The Api code of a login stopped through its cancel flag (status 0).
inline constexpr std::string_view kLoginCancelled = "cancelled";

// Builds a new vault at `vault_path` from the account and logs this device
// in, deriving the master key once. Unreadable key-derivation parameters give
// BadReply "服务器返回的 KDF 参数不正确", a cost above the bounds above BadReply
// before anything is derived; a failing creation leaves the device registered
// on the server. `cancel`, when given and set, stops the login at the next
// step (before the derivation, or after it and before the login request)
// with Api kLoginCancelled; the derivation itself runs to its end.
SyncResult<NewDevice> login_new_device(const Client& client, const std::filesystem::path& vault_path,
                                       std::string_view email, std::string_view password,
                                       const crypto::SecretKey& secret_key,
                                       const proto::DeviceInfo& device,
                                       const std::atomic<bool>* cancel = nullptr);

}  // namespace zq::sync
