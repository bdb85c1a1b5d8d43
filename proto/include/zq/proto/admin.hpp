#pragma once
// Records of devices and administration. Device, Invite, AdminUser and
// ServerStats are read from the server and handed on to the front end exactly
// as read, written by write<T> (snake_case keys, every key present, empty
// optionals as null).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zq/proto/account.hpp>
#include <zq/proto/codec.hpp>

namespace zq::proto {

// A device that holds a token of the account.
struct Device {
  std::string id;
  std::string name;
  std::string platform;
  std::int64_t created_at = 0;
  std::int64_t last_seen = 0;
  bool current = false;  // the entry of the device that asked
  friend bool operator==(const Device&, const Device&) = default;
};

// An invite code of the server.
struct Invite {
  std::optional<std::string> code;  // only the reply of creating the invite carries it
  std::string id;
  std::optional<std::string> note;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  std::optional<std::string> used_by_email;
  std::optional<std::int64_t> used_at;
  friend bool operator==(const Invite&, const Invite&) = default;
};

// An account as an administrator sees it.
struct AdminUser {
  std::string id;
  std::string email;
  Role role = Role::Member;
  std::int64_t created_at = 0;
  bool disabled = false;
  std::int64_t device_count = 0;
  std::int64_t item_count = 0;
  std::int64_t used_bytes = 0;
  std::optional<std::int64_t> quota_bytes;
  friend bool operator==(const AdminUser&, const AdminUser&) = default;
};

// The server's statistics.
struct ServerStats {
  std::int64_t accounts = 0;
  std::int64_t items = 0;
  std::uint64_t disk_total_bytes = 0;
  std::uint64_t disk_free_bytes = 0;
  std::string version;
  friend bool operator==(const ServerStats&, const ServerStats&) = default;
};

// Body of POST /v1/admin/invites.
struct CreateInviteRequest {
  std::optional<std::string> note;
  friend bool operator==(const CreateInviteRequest&, const CreateInviteRequest&) = default;
};

// Body of PATCH /v1/admin/users/{id}; both keys are always sent.
struct UpdateUserRequest {
  std::optional<bool> disabled;
  std::optional<std::int64_t> quota_bytes;
  friend bool operator==(const UpdateUserRequest&, const UpdateUserRequest&) = default;
};

ZQ_PROTO_CODEC(Device)
ZQ_PROTO_CODEC(Invite)
ZQ_PROTO_CODEC(AdminUser)
ZQ_PROTO_CODEC(ServerStats)
ZQ_PROTO_CODEC(CreateInviteRequest)
ZQ_PROTO_CODEC(UpdateUserRequest)
ZQ_PROTO_CODEC(std::vector<Device>)
ZQ_PROTO_CODEC(std::vector<Invite>)
ZQ_PROTO_CODEC(std::vector<AdminUser>)

}  // namespace zq::proto
