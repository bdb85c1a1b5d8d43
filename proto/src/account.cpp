// Records of accounts and sessions.

#include "codec_impl.hpp"

namespace zq::proto {
namespace detail {

// `email` is the one key asked for: a body of {} fails with "missing field `email`", while extra
// keys are skipped.
template <>
struct Shape<PreloginRequest> {
  static constexpr std::string_view name = "PreloginRequest";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("email", r.email);
  }
};

template <>
struct Shape<PreloginResponse> {
  static constexpr std::string_view name = "PreloginResponse";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("kdf_params", r.kdf_params);
    v.req("salt", r.salt);
  }
};

// This specialisation is visible in this source file alone, so a record that holds a DeviceInfo
// needs its codec instantiated here too.
template <>
struct Shape<DeviceInfo> {
  static constexpr std::string_view name = "DeviceInfo";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("name", r.name);
    v.req("platform", r.platform);
  }
};

template <>
struct Shape<RegisterRequest> {
  static constexpr std::string_view name = "RegisterRequest";
  template <class R, class V>
  static void each(R& r, V& v) {
    // A missing key leaves the optional as it was and null empties it, so neither is a fault. On
    // writing, the key still appears, first in the object.
    v.opt("invite_code", r.invite_code);
    v.req("account_id", r.account_id);
    v.req("email", r.email);
    v.req("auth_key", r.auth_key);
    v.req("kdf_params", r.kdf_params);
    v.req("salt", r.salt);
    v.req("wrapped_vault_key", r.wrapped_vault_key);
    // Not tied to wrapped_vault_key: a body may leave this one out and still read, but not the
    // other.
    v.opt("wrapped_by_recovery", r.wrapped_by_recovery);
    v.req("key_check", r.key_check);
    // The value is decoded as soon as its key is met, so a fault inside it is reported ahead of a
    // required key missing elsewhere in the request, say `email`.
    v.req("device", r.device);
  }
};

template <>
struct Shape<LoginRequest> {
  static constexpr std::string_view name = "LoginRequest";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("email", r.email);
    v.req("auth_key", r.auth_key);
    v.req("device", r.device);
  }
};

template <>
struct Shape<AccountBundle> {
  static constexpr std::string_view name = "AccountBundle";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("account_id", r.account_id);
    v.req("email", r.email);
    v.req("kdf_params", r.kdf_params);
    v.req("salt", r.salt);
    v.req("wrapped_vault_key", r.wrapped_vault_key);
    v.opt("wrapped_by_recovery", r.wrapped_by_recovery);
    v.req("key_check", r.key_check);
    v.req("role", r.role);
  }
};

template <>
struct Shape<SessionResponse> {
  static constexpr std::string_view name = "SessionResponse";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("token", r.token);
    v.req("device_id", r.device_id);
    v.req("account", r.account);
  }
};

template <>
struct Shape<ChangePasswordRequest> {
  static constexpr std::string_view name = "ChangePasswordRequest";
  template <class R, class V>
  static void each(R& r, V& v) {
    // A request without the old key reads without fault, so code that needs it has to check the
    // optional itself.
    v.opt("old_auth_key", r.old_auth_key);
    v.req("new_auth_key", r.new_auth_key);
    v.req("wrapped_vault_key", r.wrapped_vault_key);
  }
};

template <>
struct Shape<DeleteAccountRequest> {
  static constexpr std::string_view name = "DeleteAccountRequest";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("auth_key", r.auth_key);
  }
};

template <>
struct Shape<ErrorBody> {
  static constexpr std::string_view name = "ErrorBody";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("code", r.code);
    v.req("message", r.message);
  }
};

}  // namespace detail

// These must follow the Shape specialisations: instantiating read<T> or write<T> needs Shape<T>
// for the record and for the records nested in it. They stand in zq::proto because the macro names
// both templates unqualified.
ZQ_PROTO_DEFINE_CODEC(PreloginRequest)
ZQ_PROTO_DEFINE_CODEC(PreloginResponse)
ZQ_PROTO_DEFINE_CODEC(DeviceInfo)
ZQ_PROTO_DEFINE_CODEC(RegisterRequest)
ZQ_PROTO_DEFINE_CODEC(LoginRequest)
ZQ_PROTO_DEFINE_CODEC(AccountBundle)
ZQ_PROTO_DEFINE_CODEC(SessionResponse)
ZQ_PROTO_DEFINE_CODEC(ChangePasswordRequest)
ZQ_PROTO_DEFINE_CODEC(DeleteAccountRequest)
ZQ_PROTO_DEFINE_CODEC(ErrorBody)

}  // namespace zq::proto
