// Client: building requests, reading replies, and one method per endpoint.
#include "zq/core/sync/client.hpp"

#include <sodium.h>

#include <algorithm>
#include <type_traits>

#include "http.hpp"
#include "zq/core/blob.hpp"
#include "zq/core/hex.hpp"

namespace zq::sync {

namespace {

constexpr std::string_view kPlainHttpRefused = "http:// 只能用于本机地址，请使用 https://";
// The HTTP layer's short description of a body that is not the expected JSON.
constexpr std::string_view kDecodeFailure = "error decoding response body";
// Ends in a colon because a detail is appended to it: the failure summary in decode(),
// kDecodeFailure in read_reply().
constexpr std::string_view kBadFormat = "响应格式不正确：";
constexpr std::string_view kReplyTooLarge = "服务器回复过大";
// missing_blobs() splits longer lists by this size: 2500 ids go out as 1000, 1000 and 500.
constexpr std::size_t kBlobIdsPerRequest = 1000;
constexpr int kPullLimit = 500;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Strips just the four JSON whitespace characters, so " null\n" passes, while an empty body or
// "null x" does not.
bool is_json_null(std::string_view body) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!body.empty() && blank(body.front())) body.remove_prefix(1);
  while (!body.empty() && blank(body.back())) body.remove_suffix(1);
  return body == "null";
}

// The view borrows the bytes, so the vector must outlive it; the callers here keep the reply alive
// until parsing is done.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <class T>
SyncResult<T> decode(const detail::Reply& reply) {
  // A body cut at the cap is not read at all, whatever its status.
  if (reply.over_limit) return std::unexpected(SyncError::BadReply(std::string(kReplyTooLarge)));
  // A broken body matters only where it would be parsed. With an error status the status is still
  // reported, using whatever text arrived, and a 204 has its body ignored anyway.
  if (reply.body_failure && is_success(reply.status) && reply.status != 204) {
    return std::unexpected(SyncError::Network(std::string(kBadFormat) + reply.body_failure->summary));
  }
  return read_reply<T>(reply.status, as_text(reply.body));
}

// "/v1/<prefix>/<id as one segment>"
SyncResult<std::string> id_path(std::string_view prefix, std::string_view id) {
  // An id that path_segment() refuses ends the call here, before a request has been built.
  auto segment = path_segment(id);
  if (!segment) return std::unexpected(segment.error());
  return std::string(prefix) + "/" + *segment;
}

// Builds a secret header line as a C string, since exchange() passes on its bare data() pointer
// and needs the closing 0. The full size is reserved first so that the appends need not move the
// secret to a larger block: the 22 characters of "Authorization: Bearer " with a 40-byte token
// reserve 22 + 40 + 1 = 63 bytes.
core::SecretBytes terminated(std::string_view prefix, std::span<const std::uint8_t> secret) {
  core::SecretBytes line;
  line.reserve(prefix.size() + secret.size() + 1);
  line.append(prefix);
  line.append(secret);
  line.push_back(0);
  return line;
}

}  // namespace

// The status is judged before the body: anything outside 200 to 299 goes to api_error(), and just
// a successful body is parsed as T.
template <class T>
SyncResult<T> read_reply(std::uint16_t status, std::string_view body) {
  if (!is_success(status)) return std::unexpected(api_error(status, body));
  if (status == 204) {
    // The body is ignored and JSON null is read in its place.
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      // The record type decides whether an absent value is acceptable. One that cannot be read
      // from null turns the 204 into a BadReply instead of a half-filled record.
      auto record = proto::read<T>("null");
      if (!record) return std::unexpected(SyncError::BadReply(record.error().message()));
      return std::move(*record);
    }
  }
  if constexpr (std::is_void_v<T>) {
    // A call without a result still expects the literal null with a 200. An empty 200 body fails
    // here; a reply with no body has to come as 204.
    if (!is_json_null(body)) {
      return std::unexpected(SyncError::BadReply(std::string(kBadFormat) + std::string(kDecodeFailure)));
    }
    return {};
  } else {
    auto record = proto::read<T>(body);
    if (!record) {
      return std::unexpected(SyncError::BadReply(std::string(kBadFormat) + std::string(kDecodeFailure)));
    }
    return std::move(*record);
  }
}

// ---- Request ------------------------------------------------------------------

Request& Request::json(std::string body) {
  body_ = std::move(body);
  // exchange() prefers the secret body, so one left from an earlier secret_json() would be sent in
  // place of this text.
  secret_body_.reset();
  has_body_ = true;
  headers_.emplace_back("Content-Type: application/json");
  return *this;
}

Request& Request::secret_json(core::SecretBytes body) {
  body_.clear();
  secret_body_ = std::move(body);
  has_body_ = true;
  headers_.emplace_back("Content-Type: application/json");
  return *this;
}

// Appends a complete "Name: value" line; an earlier line of the same name stays in the list.
Request& Request::header(std::string line) {
  headers_.push_back(std::move(line));
  return *this;
}

Request& Request::limit(std::chrono::milliseconds each_stage) {
  stage_limit_ = each_stage;
  return *this;
}

// ---- Client -------------------------------------------------------------------

SyncResult<Client> Client::create(std::string_view address, ClientOptions options) {
  Client client;
  client.base_url_ = normalize_url(address);
  // Checked on the normalized address, the same text req() later puts in front of every path, and
  // before an HTTP handle is made. Without this check a bearer token could travel unencrypted to
  // another host.
  if (client.base_url_.starts_with("http://") && !detail::names_this_machine(client.base_url_)) {
    return std::unexpected(SyncError::Network(std::string(kPlainHttpRefused)));
  }
  auto http = detail::make_http(options);
  if (!http) return std::unexpected(http.error());
  client.http_ = std::move(*http);
  return client;
}

// Callable on an rvalue only, as in std::move(client).with_token(t): the client is moved into the
// result, and the old object must not be used afterwards.
Client Client::with_token(std::string_view token) && {
  token_ = core::SecretBytes::from_string(token);
  return std::move(*this);
}

std::string Client::events_url() const {
  std::string url;
  if (base_url_.starts_with("https://")) {
    url = "wss://" + base_url_.substr(8);
  } else if (base_url_.starts_with("http://")) {
    url = "ws://" + base_url_.substr(7);
  } else {
    url = base_url_;
  }
  return url + "/v1/events";
}

// The path is appended as it stands, so it must start with a slash and have its ids already passed
// through id_path(). Without a token the request simply carries no Authorization line.
Request Client::req(Method method, std::string_view path) const {
  Request request(method, base_url_ + std::string(path));
  if (token_) request.authorization_ = terminated("Authorization: Bearer ", token_->span());
  return request;
}

// Outgoing holds pointers and spans into the request, not copies, so the request must stay alive
// and unchanged until perform() returns.
SyncResult<detail::Reply> Client::exchange(const Request& request) const {
  detail::Outgoing out;
  out.method = request.method_;
  out.url = &request.url_;
  if (request.authorization_) {
    out.header_lines.push_back(reinterpret_cast<const char*>(request.authorization_->data()));
  }
  for (const auto& line : request.headers_) out.header_lines.push_back(line.c_str());
  out.has_body = request.has_body_;
  // At most one source is used, in the order secret, borrowed, own text. An empty borrowed span
  // falls through to body_, which put_blob() leaves empty, so a zero-length blob still goes out as
  // an empty body marked by has_body.
  if (request.secret_body_) {
    out.body = request.secret_body_->span();
  } else if (!request.borrowed_body_.empty()) {
    out.body = request.borrowed_body_;
  } else {
    out.body = std::span(reinterpret_cast<const std::uint8_t*>(request.body_.data()), request.body_.size());
  }
  out.stage_limit = request.stage_limit_;
  // The JSON cap holds unless the request sets its own, as get_blob() does for blob bodies.
  out.max_body = request.max_body_.value_or(kMaxJsonReply);
  return detail::perform(*http_, out);
}

template <class T>
SyncResult<T> Client::send(const Request& request) const {
  auto reply = exchange(request);
  if (!reply) return std::unexpected(reply.error());
  return decode<T>(*reply);
}

// The template bodies live in this .cpp, so other sources can link only against the types
// instantiated here. A new reply type has to be added to ZQ_SYNC_REPLY_TYPES, or its send<T>()
// will not link.
#define ZQ_SYNC_SEND(T)                                                    \
  template SyncResult<T> Client::send<T>(const Request&) const;            \
  template SyncResult<T> read_reply<T>(std::uint16_t, std::string_view);
ZQ_SYNC_REPLY_TYPES(ZQ_SYNC_SEND)
#undef ZQ_SYNC_SEND

// ---- Accounts and sessions ------------------------------------------------------

SyncResult<proto::PreloginResponse> Client::prelogin(std::string_view email) const {
  return send<proto::PreloginResponse>(
      req(Method::Post, "/v1/auth/prelogin").json(proto::write(proto::PreloginRequest{std::string(email)})));
}

SyncResult<proto::AccountBundle> Client::account() const {
  return send<proto::AccountBundle>(req(Method::Get, "/v1/account"));
}

SyncResult<proto::AccountBundle> Client::change_password(const proto::ChangePasswordRequest& request) const {
  // The keys go into the wiped body only; the written record holds "".
  proto::ChangePasswordRequest shell;
  // Being optional, the old key must be set to an empty value here, so that the written text has
  // an empty field for splice_keys() to fill.
  if (request.old_auth_key) shell.old_auth_key = proto::Bytes{};
  shell.wrapped_vault_key = request.wrapped_vault_key;
  const std::string written = proto::write(shell);
  core::SecretBytes body =
      request.old_auth_key
          ? splice_keys(written, {{"old_auth_key", *request.old_auth_key}, {"new_auth_key", request.new_auth_key}})
          : splice_keys(written, {{"new_auth_key", request.new_auth_key}});
  return send<proto::AccountBundle>(req(Method::Put, "/v1/account/password").secret_json(std::move(body)));
}

SyncResult<void> Client::delete_account(const proto::DeleteAccountRequest& request) const {
  // Written from a default record, so the real key never passes through the ordinary string that
  // proto::write() returns.
  const std::string written = proto::write(proto::DeleteAccountRequest{});
  return send<void>(req(Method::Post, "/v1/account/delete")
                        .secret_json(splice_keys(written, {{"auth_key", request.auth_key}})));
}

// ---- Items ----------------------------------------------------------------------

SyncResult<proto::PullResponse> Client::pull(std::int64_t since) const {
  // Sends one request and does not loop; a caller that wants more than the limit of 500 has to
  // call again.
  return send<proto::PullResponse>(req(Method::Get, "/v1/sync?since=" + std::to_string(since) +
                                                        "&limit=" + std::to_string(kPullLimit)));
}

SyncResult<proto::PushResponse> Client::push(const std::vector<proto::PushItem>& items) const {
  return send<proto::PushResponse>(req(Method::Post, "/v1/sync").json(proto::write(proto::PushRequest{items})));
}

// ---- Devices and administration ----------------------------------------------------

SyncResult<std::vector<proto::Device>> Client::devices() const {
  return send<std::vector<proto::Device>>(req(Method::Get, "/v1/devices"));
}

SyncResult<void> Client::revoke_device(std::string_view id) const {
  auto path = id_path("/v1/devices", id);
  if (!path) return std::unexpected(path.error());
  return send<void>(req(Method::Delete, *path));
}

SyncResult<proto::ServerStats> Client::stats() const {
  return send<proto::ServerStats>(req(Method::Get, "/v1/admin/stats"));
}

SyncResult<std::vector<proto::AdminUser>> Client::users() const {
  return send<std::vector<proto::AdminUser>>(req(Method::Get, "/v1/admin/users"));
}

SyncResult<void> Client::update_user(std::string_view id, const proto::UpdateUserRequest& request) const {
  auto path = id_path("/v1/admin/users", id);
  if (!path) return std::unexpected(path.error());
  return send<void>(req(Method::Patch, *path).json(proto::write(request)));
}

SyncResult<void> Client::delete_user(std::string_view id) const {
  auto path = id_path("/v1/admin/users", id);
  if (!path) return std::unexpected(path.error());
  return send<void>(req(Method::Delete, *path));
}

SyncResult<std::vector<proto::Invite>> Client::invites() const {
  return send<std::vector<proto::Invite>>(req(Method::Get, "/v1/admin/invites"));
}

SyncResult<proto::Invite> Client::create_invite(std::optional<std::string> note) const {
  return send<proto::Invite>(
      req(Method::Post, "/v1/admin/invites").json(proto::write(proto::CreateInviteRequest{std::move(note)})));
}

SyncResult<void> Client::delete_invite(std::string_view id) const {
  auto path = id_path("/v1/admin/invites", id);
  if (!path) return std::unexpected(path.error());
  return send<void>(req(Method::Delete, *path));
}

// ---- Blobs ------------------------------------------------------------------------

SyncResult<std::vector<std::string>> Client::missing_blobs(const std::vector<std::string>& ids) const {
  // An empty id list sends nothing and answers an empty list. If one group fails, the whole call
  // fails and earlier answers are dropped: upload_pending() takes an id absent from the result as
  // held by the server, so a partial list would mark blobs as uploaded without proof.
  std::vector<std::string> missing;
  for (std::size_t first = 0; first < ids.size(); first += kBlobIdsPerRequest) {
    const std::size_t last = std::min(ids.size(), first + kBlobIdsPerRequest);
    proto::BlobIds group{std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(first),
                                                  ids.begin() + static_cast<std::ptrdiff_t>(last))};
    auto reply = send<proto::MissingBlobs>(req(Method::Post, "/v1/blobs/missing").json(proto::write(group)));
    if (!reply) return std::unexpected(reply.error());
    missing.insert(missing.end(), std::make_move_iterator(reply->missing.begin()),
                   std::make_move_iterator(reply->missing.end()));
  }
  return missing;
}

// Goes through exchange() rather than send(), because the body is raw bytes and not JSON, and so
// does its own status and size checks.
SyncResult<std::vector<std::uint8_t>> Client::get_blob(std::string_view id) const {
  auto path = id_path("/v1/blobs", id);
  if (!path) return std::unexpected(path.error());
  Request request = req(Method::Get, *path);
  request.limit(http_->options.limits.blob);
  request.max_body_ = kMaxBlobBody;
  auto reply = exchange(request);
  if (!reply) return std::unexpected(reply.error());
  // Gives an oversized successful body its own code, which download() recognizes through
  // is_blob_too_large() and reports as an integrity failure. With an error status the next check
  // reports that status instead.
  if (reply->over_limit && is_success(reply->status))
    return std::unexpected(SyncError::Api(std::string(kBlobTooLarge), "服务器返回的文件块超过大小上限", reply->status));
  if (!is_success(reply->status)) return std::unexpected(api_error(reply->status, as_text(reply->body)));
  // A transfer that broke off midway must not be returned as if the bytes received so far were the
  // whole blob.
  if (reply->body_failure) return std::unexpected(SyncError::Network(reply->body_failure->cause));
  if (reply->status == 204) return std::vector<std::uint8_t>{};
  return std::move(reply->body);
}

// The status is tested as well as the code, so an error reply such as a 413 carrying the same code
// does not count as an oversized download.
bool is_blob_too_large(const SyncError& e) noexcept {
  return e.kind == SyncError::Kind::Api && e.code == kBlobTooLarge && e.status >= 200 && e.status < 300;
}

// Hashes the whole body before sending. upload_pending() uses the other overload, since its helper
// thread has already computed the digest.
SyncResult<void> Client::put_blob(std::string_view id, std::string_view file_item_id,
                                  std::span<const std::uint8_t> bytes) const {
  // OpenSSL's SHA-256 (the CPU's SHA instructions where present): several
  // times faster than libsodium's over every byte sent.
  files::Sha256 digest;
  digest.update(bytes);
  return put_blob(id, file_item_id, bytes, digest.finish_hex());
}

// The digest is sent as given and not compared with the bytes here, so the caller must pass the
// hash of exactly this span.
SyncResult<void> Client::put_blob(std::string_view id, std::string_view file_item_id,
                                  std::span<const std::uint8_t> bytes, std::string_view sha256_hex) const {
  auto path = id_path("/v1/blobs", id);
  if (!path) return std::unexpected(path.error());
  Request request = req(Method::Put, *path);
  request.header("x-zq-file-item: " + std::string(file_item_id))
      .header("x-zq-sha256: " + std::string(sha256_hex))
      .header("Content-Type: application/octet-stream");
  // Set directly instead of through json(), so the blob is not copied into the request. The
  // caller's bytes must stay valid until send() returns.
  request.has_body_ = true;
  request.borrowed_body_ = bytes;
  request.limit(http_->options.limits.blob);
  return send<void>(request);
}

// ---- Secret bodies --------------------------------------------------------------------

core::SecretBytes splice_keys(std::string_view written, std::initializer_list<KeyField> keys) {
  // Keys are inserted in front of the closing quote of their empty value. In {"auth_key":""} the
  // 13-character marker is found at 1, so the place is 1 + 13 - 1 = 13, the index of that last
  // quote.
  struct Place {
    std::size_t at;        // where the empty value's closing quote stands
    std::span<const std::uint8_t> key;
  };
  std::vector<Place> places;
  std::size_t key_text_length = 0;
  for (const KeyField& field : keys) {
    const std::string marker = "\"" + std::string(field.name) + "\":\"\"";
    const std::size_t found = written.find(marker);
    // A field the writer left out, or wrote with spaces or a value, is skipped without an error
    // and its key is not sent. The marker must therefore match the writer's output exactly.
    if (found == std::string_view::npos) continue;
    places.push_back({found + marker.size() - 1, field.key});
    // The encoded length counts a terminating NUL: a 32-byte key gives 44 characters and a length
    // of 45. The sum is thus slightly more than needed, never less.
    key_text_length += sodium_base64_ENCODED_LEN(field.key.size(), sodium_base64_VARIANT_ORIGINAL);
  }
  // The copy below runs left to right through the text, so places must ascend; otherwise place.at
  // - copied would wrap around. Callers may list the keys in any order.
  std::ranges::sort(places, {}, &Place::at);

  core::SecretBytes body;
  body.reserve(written.size() + key_text_length);  // one block: nothing is left behind by growth
  std::size_t copied = 0;
  for (const Place& place : places) {
    body.append(written.substr(copied, place.at - copied));
    // The encoder also writes a NUL, so it gets a buffer of its own with room for it; the base64
    // text is as secret as the key and stays in SecretBytes too.
    core::SecretBytes text(sodium_base64_ENCODED_LEN(place.key.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(reinterpret_cast<char*>(text.data()), text.size(), place.key.data(), place.key.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    body.append(text.span().first(text.size() - 1));  // without the terminating NUL
    // The closing quote is not copied yet; it comes first in the next piece or in the tail.
    copied = place.at;
  }
  // With no place found this copies the written text unchanged.
  body.append(written.substr(copied));
  return body;
}

}  // namespace zq::sync
