// Records of devices and administration.

#include "codec_impl.hpp"

namespace zq::proto {
namespace detail {

// The order of these calls is the order of keys in the written object, and decides which missing
// key is named first: {} fails on `id`.
template <>
struct Shape<Device> {
  static constexpr std::string_view name = "Device";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("id", r.id);
    v.req("name", r.name);
    v.req("platform", r.platform);
    v.req("created_at", r.created_at);
    v.req("last_seen", r.last_seen);
    v.req("current", r.current);
  }
};

template <>
struct Shape<Invite> {
  static constexpr std::string_view name = "Invite";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.opt("code", r.code);
    v.req("id", r.id);
    v.opt("note", r.note);
    v.req("created_at", r.created_at);
    v.req("expires_at", r.expires_at);
    // used_by_email and used_at are read independently; a body with just one of them is accepted,
    // since no rule here links the two.
    v.opt("used_by_email", r.used_by_email);
    v.opt("used_at", r.used_at);
  }
};

template <>
struct Shape<AdminUser> {
  static constexpr std::string_view name = "AdminUser";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("id", r.id);
    v.req("email", r.email);
    v.req("role", r.role);
    v.req("created_at", r.created_at);
    v.req("disabled", r.disabled);
    v.req("device_count", r.device_count);
    v.req("item_count", r.item_count);
    v.req("used_bytes", r.used_bytes);
    v.opt("quota_bytes", r.quota_bytes);
  }
};

template <>
struct Shape<ServerStats> {
  static constexpr std::string_view name = "ServerStats";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("accounts", r.accounts);
    v.req("items", r.items);
    v.req("disk_total_bytes", r.disk_total_bytes);
    v.req("disk_free_bytes", r.disk_free_bytes);
    v.req("version", r.version);
  }
};

template <>
struct Shape<CreateInviteRequest> {
  static constexpr std::string_view name = "CreateInviteRequest";
  template <class R, class V>
  static void each(R& r, V& v) {
    // With no required key, {} reads successfully, but a body that is not an object still fails
    // with "expected struct CreateInviteRequest".
    v.opt("note", r.note);
  }
};

template <>
struct Shape<UpdateUserRequest> {
  static constexpr std::string_view name = "UpdateUserRequest";
  template <class R, class V>
  static void each(R& r, V& v) {
    // Absent and null both end as an empty optional in a fresh record, so a reader cannot tell the
    // two apart. `false` is a value of its own, distinct from empty.
    v.opt("disabled", r.disabled);
    v.opt("quota_bytes", r.quota_bytes);
  }
};

}  // namespace detail

// The vector lines cover bodies that are bare arrays; an empty list is written as []. Reading one
// stops at the first bad element and returns no list.
ZQ_PROTO_DEFINE_CODEC(Device)
ZQ_PROTO_DEFINE_CODEC(Invite)
ZQ_PROTO_DEFINE_CODEC(AdminUser)
ZQ_PROTO_DEFINE_CODEC(ServerStats)
ZQ_PROTO_DEFINE_CODEC(CreateInviteRequest)
ZQ_PROTO_DEFINE_CODEC(UpdateUserRequest)
ZQ_PROTO_DEFINE_CODEC(std::vector<Device>)
ZQ_PROTO_DEFINE_CODEC(std::vector<Invite>)
ZQ_PROTO_DEFINE_CODEC(std::vector<AdminUser>)

}  // namespace zq::proto
