#pragma once
// Records of accounts and sessions: prelogin, registration, login, the account
// bundle, password change, account deletion and the server's error body.

#include <optional>
#include <string>
#include <string_view>

#include <zq/proto/codec.hpp>

namespace zq::proto {

// The role of an account; travels as the text "admin" or "member".
enum class Role { Admin, Member };

std::string_view to_string(Role role);
// "admin" or "member" exactly (case included); anything else is std::nullopt.
std::optional<Role> role_from_string(std::string_view text);

// Body of POST /v1/auth/prelogin.
struct PreloginRequest {
  std::string email;
  friend bool operator==(const PreloginRequest&, const PreloginRequest&) = default;
};

// Reply of the prelogin call.
struct PreloginResponse {
  JsonValue kdf_params;  // the account's key-derivation parameters, uninterpreted
  Bytes salt;
  friend bool operator==(const PreloginResponse&, const PreloginResponse&) = default;
};

// The device that joins an account (inside RegisterRequest and LoginRequest).
struct DeviceInfo {
  std::string name;
  std::string platform;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// Body of POST /v1/auth/register.
struct RegisterRequest {
  std::optional<std::string> invite_code;
  std::string account_id;
  std::string email;
  Bytes auth_key;
  JsonValue kdf_params;  // written with its object keys in byte order
  Bytes salt;
  Bytes wrapped_vault_key;
  std::optional<Bytes> wrapped_by_recovery;
  Bytes key_check;
  DeviceInfo device;
  friend bool operator==(const RegisterRequest&, const RegisterRequest&) = default;
};

// Body of POST /v1/auth/login.
struct LoginRequest {
  std::string email;
  Bytes auth_key;
  DeviceInfo device;
  friend bool operator==(const LoginRequest&, const LoginRequest&) = default;
};

// The account as the server holds it: what a device needs to open the vault.
struct AccountBundle {
  std::string account_id;
  std::string email;
  JsonValue kdf_params;
  Bytes salt;
  Bytes wrapped_vault_key;
  std::optional<Bytes> wrapped_by_recovery;  // empty when absent or null
  Bytes key_check;
  Role role = Role::Member;
  friend bool operator==(const AccountBundle&, const AccountBundle&) = default;
};

// Reply of register and login.
struct SessionResponse {
  std::string token;  // the device's bearer token: a secret, never log it
  std::string device_id;
  AccountBundle account;
  friend bool operator==(const SessionResponse&, const SessionResponse&) = default;
};

// Body of POST /v1/account/password. `old_auth_key` is empty when the
// password is replaced through the recovery code.
struct ChangePasswordRequest {
  std::optional<Bytes> old_auth_key;
  Bytes new_auth_key;
  Bytes wrapped_vault_key;
  friend bool operator==(const ChangePasswordRequest&, const ChangePasswordRequest&) = default;
};

// Body of POST /v1/account/delete.
struct DeleteAccountRequest {
  Bytes auth_key;
  friend bool operator==(const DeleteAccountRequest&, const DeleteAccountRequest&) = default;
};

// Body of every server reply with a status outside 200..299.
struct ErrorBody {
  std::string code;
  std::string message;
  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

ZQ_PROTO_CODEC(PreloginRequest)
ZQ_PROTO_CODEC(PreloginResponse)
ZQ_PROTO_CODEC(DeviceInfo)
ZQ_PROTO_CODEC(RegisterRequest)
ZQ_PROTO_CODEC(LoginRequest)
ZQ_PROTO_CODEC(AccountBundle)
ZQ_PROTO_CODEC(SessionResponse)
ZQ_PROTO_CODEC(ChangePasswordRequest)
ZQ_PROTO_CODEC(DeleteAccountRequest)
ZQ_PROTO_CODEC(ErrorBody)

}  // namespace zq::proto
