#pragma once
// Records of items, blobs and events: push and pull of sealed items, the blob
// presence query and reservation, and the messages of the real-time channel.
// No field on the wire is optional and none is ever null.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <zq/proto/codec.hpp>

namespace zq::proto {

// One changed item of a push batch.
struct PushItem {
  std::string id;
  std::int64_t base_revision = 0;  // 0 while the server has never stored the item
  std::string type_enc;            // keyed type tag, handed back unchanged
  Bytes ciphertext;
  std::int64_t updated_at = 0;
  bool deleted = false;
  friend bool operator==(const PushItem&, const PushItem&) = default;
};

// Body of POST /v1/sync.
struct PushRequest {
  std::vector<PushItem> items;
  friend bool operator==(const PushRequest&, const PushRequest&) = default;
};

// One item version as the server holds it.
struct SyncItem {
  std::string id;
  std::string type_enc;
  Bytes ciphertext;
  std::int64_t revision = 0;
  std::int64_t updated_at = 0;
  bool deleted = false;
  friend bool operator==(const SyncItem&, const SyncItem&) = default;
};

// The two outcomes of a pushed item (spelt PushResult::Ok and
// PushResult::Conflict).
struct PushResultOk {
  std::string id;
  std::int64_t revision = 0;  // the revision the server gave the stored version
  friend bool operator==(const PushResultOk&, const PushResultOk&) = default;
};
struct PushResultConflict {
  std::string id;
  SyncItem server;  // the server's current version, to merge with ours
  friend bool operator==(const PushResultConflict&, const PushResultConflict&) = default;
};

// The outcome for one pushed item, told apart by the key "status"
// ("ok" or "conflict"), which may stand anywhere in the object.
struct PushResult {
  using Ok = PushResultOk;
  using Conflict = PushResultConflict;
  std::variant<Ok, Conflict> value;
  friend bool operator==(const PushResult&, const PushResult&) = default;
};

// Reply of POST /v1/sync.
struct PushResponse {
  std::vector<PushResult> results;
  std::int64_t current_revision = 0;
  friend bool operator==(const PushResponse&, const PushResponse&) = default;
};

// An element of a pulled page's "items" that does not read as a SyncItem
// (a wrong type, a missing or repeated field, base64 that does not decode).
// It is set aside rather than failing the page, so that one bad record on
// the server does not stop the account's sync on every device.
struct UnreadItem {
  std::size_t index = 0;                 // its place among the page's elements
  std::optional<std::string> id;         // its "id", when that is a string
  std::optional<std::int64_t> revision;  // its "revision", when that reads as one
  std::string text;                      // the element as the body had it
  friend bool operator==(const UnreadItem&, const UnreadItem&) = default;
};

// One page of GET /v1/sync. The page's elements are read one by one: those
// that read are `items`, the others `unread` (both in page order). Written
// back, the unread elements stand at their places, as they came.
struct PullResponse {
  std::vector<SyncItem> items;
  std::int64_t current_revision = 0;
  bool has_more = false;
  std::vector<UnreadItem> unread;
  friend bool operator==(const PullResponse&, const PullResponse&) = default;
};

// Body of POST /v1/blobs/missing.
struct BlobIds {
  std::vector<std::string> ids;
  friend bool operator==(const BlobIds&, const BlobIds&) = default;
};

// Reply of POST /v1/blobs/missing.
struct MissingBlobs {
  std::vector<std::string> missing;
  friend bool operator==(const MissingBlobs&, const MissingBlobs&) = default;
};

// Body of POST /v1/blobs/reserve.
struct ReserveRequest {
  std::int64_t bytes = 0;
  friend bool operator==(const ReserveRequest&, const ReserveRequest&) = default;
};

// The two messages of the real-time channel (spelt Event::Revision and
// Event::DeviceRevoked).
struct EventRevision {
  std::int64_t revision = 0;  // a new revision of the account exists
  friend bool operator==(const EventRevision&, const EventRevision&) = default;
};
struct EventDeviceRevoked {  // this device's access has been revoked
  friend bool operator==(const EventDeviceRevoked&, const EventDeviceRevoked&) = default;
};

// One text frame of the WebSocket /v1/events, told apart by the key "type"
// ("revision" or "device_revoked"), which may stand anywhere in the object.
struct Event {
  using Revision = EventRevision;
  using DeviceRevoked = EventDeviceRevoked;
  std::variant<Revision, DeviceRevoked> value;
  friend bool operator==(const Event&, const Event&) = default;
};

ZQ_PROTO_CODEC(PushItem)
ZQ_PROTO_CODEC(PushRequest)
ZQ_PROTO_CODEC(SyncItem)
ZQ_PROTO_CODEC(PushResult)
ZQ_PROTO_CODEC(PushResponse)
ZQ_PROTO_CODEC(PullResponse)
ZQ_PROTO_CODEC(BlobIds)
ZQ_PROTO_CODEC(MissingBlobs)
ZQ_PROTO_CODEC(ReserveRequest)
ZQ_PROTO_CODEC(Event)

}  // namespace zq::proto
