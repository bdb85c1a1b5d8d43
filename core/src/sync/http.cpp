// The sync client's exchanges on net::Session: its limits and header lines
// in, a Reply (or the innermost cause of a failure) out.
#include "http.hpp"

namespace zq::sync::detail {
namespace {

const char* method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

}  // namespace

SyncResult<std::shared_ptr<Http>> make_http(const ClientOptions& options) {
  // The test root is trusted alone, as libcurl's CA file.
  auto session = net::Session::create({.root_ca = options.extra_root_ca, .keep_system_roots = false});
  if (!session) return std::unexpected(SyncError::Network(session.error().detail));
  return std::make_shared<Http>(Http{std::move(*session), options});
}

SyncResult<Reply> perform(const Http& http, const Outgoing& out) {
  const Limits& limits = http.options.limits;
  net::HeaderList headers;
  for (const char* line : out.header_lines) {
    if (!headers.add_line(line)) return std::unexpected(SyncError::Network("Out of memory"));
  }
  net::Request request{
      .method = method_name(out.method),
      .url = *out.url,
      .headers = &headers,
      .limits = {.connect = limits.connect,
                 .reply = out.stage_limit.value_or(limits.reply),
                 .body = out.stage_limit.value_or(limits.body)},
      .max_body = out.max_body,
  };
  if (out.has_body) request.body = out.body;

  Reply reply;
  const net::Sink keep = [&reply, &out](std::string_view chunk, std::optional<std::uint64_t> announced) {
    // One block of the announced size when the cap allows it: a blob body
    // is never regrown and copied on the way in.
    if (reply.body.empty() && announced && out.max_body && *announced <= *out.max_body)
      reply.body.reserve(static_cast<std::size_t>(*announced));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
    reply.body.insert(reply.body.end(), bytes, bytes + chunk.size());
    return true;
  };
  auto done = http.session.perform(request, keep);
  if (done) {
    reply.status = done->status;
    return reply;
  }
  const net::NetError& e = done.error();
  // The headers were in: the reply stands, with what failed of its body.
  if (e.status != 0) {
    reply.status = e.status;
    reply.over_limit = e.kind == net::NetErrorKind::too_large;
    reply.body_failure = BodyFailure{.cause = e.cause(), .summary = e.summary};
    return reply;
  }
  return std::unexpected(SyncError::Network(e.cause()));
}

}  // namespace zq::sync::detail
