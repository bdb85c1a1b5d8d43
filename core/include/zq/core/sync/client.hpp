#pragma once
// Client: the blocking HTTPS client of the sync server's /v1/ API.
//
// One method per endpoint; every one blocks until the exchange ends (call
// them off the UI thread) and returns the decoded reply or a SyncError. The
// client holds only the server address, the device's bearer token and the
// connection cache, which its copies share; it never touches the vault.
//
//   auto client = zq::sync::Client::create("sync.example.com");
//   auto page = client->with_token(token).pull(0);
//
// Safety rules kept here for every caller:
//   - plain http:// (and so ws://) is accepted only for this machine's own
//     addresses, since keys, token and items would travel in clear;
//   - redirects are never followed: a 3xx is an error reply, so the token
//     and keys never reach another host;
//   - ids are sent as one percent-encoded path segment each ("", "." and
//     ".." are refused before anything is sent);
//   - bodies that carry an authentication key, and the token, live in
//     buffers wiped when released and are handed to libcurl without a copy.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zq/core/secret_bytes.hpp>
#include <zq/core/sync/error.hpp>
#include <zq/proto/account.hpp>
#include <zq/proto/admin.hpp>
#include <zq/proto/sync.hpp>

namespace zq::sync {

// The time limits of one exchange. A request may take `connect` to set up
// its connection (TCP and TLS), `reply` from its start until the reply's
// headers are in, and `body` after that to read the whole body; the blob
// transfers use `blob` for each of the last two instead.
struct Limits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds reply{60'000};
  std::chrono::milliseconds body{60'000};
  std::chrono::milliseconds blob{300'000};
};

struct ClientOptions {
  Limits limits{};
  // Tests only: a PEM file of one more trusted root certificate (a throwaway
  // test CA). Empty: the system's trust store alone.
  std::filesystem::path extra_root_ca;
};

enum class Method : std::uint8_t { Get, Post, Put, Patch, Delete };

// The largest reply body read for any request but get_blob: far above a
// full page of 500 items, far below what would strain the machine. A longer
// body stops the read and gives BadReply "服务器回复过大".
inline constexpr std::size_t kMaxJsonReply = 32 * 1024 * 1024;
// The largest body get_blob reads: one sealed 4 MiB chunk (4 MiB + 41).
inline constexpr std::size_t kMaxBlobBody = 4 * 1024 * 1024 + 41;
// The Api code of get_blob's error for a longer body (reading stops at the
// limit, so a server cannot make the client hold more).
inline constexpr std::string_view kBlobTooLarge = "blob_too_large";
// True for that error.
bool is_blob_too_large(const SyncError& e) noexcept;

// The server address as the client uses it: Unicode white space trimmed at
// both ends, every trailing "/" removed, and "https://" put in front unless
// the text starts with "http://" or "https://" (exactly, lower case).
std::string normalize_url(std::string_view address);

// `id` as one path segment: every byte outside A-Z a-z 0-9 - . _ ~ written
// as %XX. "", "." and ".." are refused with Api "bad_request" (400), since
// they would name another path.
SyncResult<std::string> path_segment(std::string_view id);

// The error of a reply with a status outside 200..299: Api with the body's
// ErrorBody code and message, or, when the body does not read as one, code
// "http" and "服务器返回 <status> <reason phrase>".
SyncError api_error(std::uint16_t status, std::string_view body);

// Reads a whole reply as T (a record, a list of records, or void): a status
// outside 200..299 is api_error; 204 reads JSON null in place of the body
// (BadReply with the reader's message for a record); any other body must
// read as T, else BadReply "响应格式不正确：error decoding response body". For
// void the body must be JSON null.
template <class T>
SyncResult<T> read_reply(std::uint16_t status, std::string_view body);

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view reason_phrase(std::uint16_t status);

namespace detail {
struct Http;
struct Reply;
}

class Client;

// One request, built by Client::req and sent by Client::send.
class Request {
 public:
  // A JSON body (Content-Type application/json).
  Request& json(std::string body);
  // A JSON body holding key material, kept in a wiped buffer.
  Request& secret_json(core::SecretBytes body);
  // One more header line, "Name: value".
  Request& header(std::string line);
  // Replaces the reply and body limits for this request only.
  Request& limit(std::chrono::milliseconds each_stage);

  Method method() const { return method_; }
  const std::string& url() const { return url_; }
  bool has_authorization() const { return authorization_.has_value(); }

 private:
  friend class Client;
  Request(Method method, std::string url) : method_(method), url_(std::move(url)) {}

  Method method_;
  std::string url_;
  std::optional<core::SecretBytes> authorization_;  // "Authorization: Bearer <token>"
  std::vector<std::string> headers_;
  std::string body_;
  std::optional<core::SecretBytes> secret_body_;
  std::span<const std::uint8_t> borrowed_body_;  // put_blob: the caller's bytes, not copied
  bool has_body_ = false;
  std::optional<std::chrono::milliseconds> stage_limit_;
  std::optional<std::size_t> max_body_;  // get_blob: the largest body read
};

class Client {
 public:
  // A client for the server at `address` (see normalize_url), without a
  // token. Network errors: libcurl cannot be set up, or an http:// address
  // names anything but 127.0.0.1, ::1 or localhost ("http:// 只能用于本机地址，
  // 请使用 https://").
  static SyncResult<Client> create(std::string_view address, ClientOptions options = {});

  // This client with `token` as its bearer token (a previous one is wiped).
  Client with_token(std::string_view token) &&;

  // The normalised address; never ends in "/".
  const std::string& base_url() const { return base_url_; }
  bool has_token() const { return token_.has_value(); }
  // The real-time channel: base_url with https:// -> wss://, http:// ->
  // ws://, then "/v1/events".
  std::string events_url() const;

  // A request to base_url + path (path starts with "/"), with the
  // Authorization header when the client has a token and none otherwise.
  Request req(Method method, std::string_view path) const;

  // Sends and reads the reply as T: a record or list of records, or void
  // for endpoints that answer nothing (204, or a body of JSON null).
  template <class T>
  SyncResult<T> send(const Request& request) const;

  // ---- Accounts and sessions ---------------------------------------------
  SyncResult<proto::PreloginResponse> prelogin(std::string_view email) const;
  SyncResult<proto::AccountBundle> account() const;
  SyncResult<proto::AccountBundle> change_password(const proto::ChangePasswordRequest& request) const;
  SyncResult<void> delete_account(const proto::DeleteAccountRequest& request) const;

  // ---- Items ---------------------------------------------------------------
  // One page of at most 500 items above `since`.
  SyncResult<proto::PullResponse> pull(std::int64_t since) const;
  SyncResult<proto::PushResponse> push(const std::vector<proto::PushItem>& items) const;

  // ---- Devices and administration -------------------------------------------
  SyncResult<std::vector<proto::Device>> devices() const;
  SyncResult<void> revoke_device(std::string_view id) const;
  SyncResult<proto::ServerStats> stats() const;
  SyncResult<std::vector<proto::AdminUser>> users() const;
  SyncResult<void> update_user(std::string_view id, const proto::UpdateUserRequest& request) const;
  SyncResult<void> delete_user(std::string_view id) const;
  SyncResult<std::vector<proto::Invite>> invites() const;
  SyncResult<proto::Invite> create_invite(std::optional<std::string> note) const;
  SyncResult<void> delete_invite(std::string_view id) const;

  // ---- Blobs -----------------------------------------------------------------
  // The ids the server lacks, asked in groups of at most 1000 (none asked
  // for no ids); the first failing group ends the walk.
  SyncResult<std::vector<std::string>> missing_blobs(const std::vector<std::string>& ids) const;
  // The blob's bytes as sent (any 2xx; 204 gives none). A body over
  // kMaxBlobBody gives Api kBlobTooLarge with the reply's status.
  SyncResult<std::vector<std::uint8_t>> get_blob(std::string_view id) const;
  // Uploads `bytes` (not copied) with its SHA-256 and owning file item.
  SyncResult<void> put_blob(std::string_view id, std::string_view file_item_id,
                            std::span<const std::uint8_t> bytes) const;
  // The same with the SHA-256 of `bytes` (lower-case hex) already known, so
  // a caller can hash the next blob while this one is sent.
  SyncResult<void> put_blob(std::string_view id, std::string_view file_item_id,
                            std::span<const std::uint8_t> bytes, std::string_view sha256_hex) const;

 private:
  Client() = default;
  // Sends and returns the raw reply; Network when none arrived.
  SyncResult<detail::Reply> exchange(const Request& request) const;

  std::string base_url_;
  std::optional<core::SecretBytes> token_;
  std::shared_ptr<detail::Http> http_;  // shared by copies: one connection cache
};

// Every reply type the client reads: `send` and `read_reply` are compiled
// once for each, in client.cpp.
#define ZQ_SYNC_REPLY_TYPES(X)           \
  X(void)                                \
  X(proto::PreloginResponse)             \
  X(proto::SessionResponse)              \
  X(proto::AccountBundle)                \
  X(proto::PullResponse)                 \
  X(proto::PushResponse)                 \
  X(std::vector<proto::Device>)          \
  X(proto::ServerStats)                  \
  X(std::vector<proto::AdminUser>)       \
  X(std::vector<proto::Invite>)          \
  X(proto::Invite)                       \
  X(proto::MissingBlobs)

#define ZQ_SYNC_SEND(T)                                                   \
  extern template SyncResult<T> Client::send<T>(const Request&) const;    \
  extern template SyncResult<T> read_reply<T>(std::uint16_t, std::string_view);
ZQ_SYNC_REPLY_TYPES(ZQ_SYNC_SEND)
#undef ZQ_SYNC_SEND

// A JSON body in a wiped buffer: `written` (a record written with each named
// byte field set to empty bytes, "name":"") with the padded base64 of each
// key put in place of its empty field. Used for every body that carries an
// authentication key, so the key's text never sits in an ordinary string.
struct KeyField {
  std::string_view name;
  std::span<const std::uint8_t> key;
};
core::SecretBytes splice_keys(std::string_view written, std::initializer_list<KeyField> keys);

}  // namespace zq::sync
