// libcurl under the sync client. Every exchange gets its own easy handle;
// the share handle keeps the connection cache, DNS answers and TLS sessions
// for all of them, with one lock per kind of shared data.
#include "http.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace zq::sync::detail {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kUserAgent = "Torvanel/0.5.0";

}  // namespace

namespace {

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Http*>(user)->locks[static_cast<std::size_t>(data)].lock();
}
void unlock_shared(CURL*, curl_lock_data data, void* user) {
  static_cast<Http*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// State of one exchange, seen by the callbacks.
struct Transfer {
  Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> headers_done;  // the final (non-1xx) reply's headers
  std::uint16_t status = 0;
  std::chrono::milliseconds reply_limit{};
  std::chrono::milliseconds body_limit{};
  bool timed_out = false;
  std::optional<std::size_t> max_body;
  bool over_limit = false;
  std::vector<std::uint8_t> body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 204 No Content": the status follows the first blank.
    const auto blank = line.find(' ');
    std::uint16_t code = 0;
    for (std::size_t i = blank == std::string_view::npos ? line.size() : blank + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
      code = static_cast<std::uint16_t>(code * 10 + (line[i] - '0'));
    }
    t->status = code;
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    t->headers_done = Clock::now();
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->headers_done) t->headers_done = Clock::now();
  if (t->max_body && size * count > *t->max_body - t->body.size()) {
    t->over_limit = true;
    return 0;  // libcurl ends the exchange with a write error
  }
  t->body.insert(t->body.end(), data, data + size * count);
  return size * count;
}

// The two-stage limit: until the reply's headers, then for the body.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  const bool late = t->headers_done ? now - *t->headers_done > t->body_limit
                                    : now - t->started > t->reply_limit;
  if (late) t->timed_out = true;
  return late ? 1 : 0;
}

bool is_socket_failure(CURLcode rc) {
  return rc == CURLE_COULDNT_CONNECT || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR;
}

// The most specific description of a failed exchange: the operating
// system's text for socket failures, else libcurl's detailed message (TLS
// problems, name resolution), else its generic text.
std::string root_cause(CURLcode rc, long os_errno, const char* error_buffer, const Transfer& t) {
  if (t.timed_out) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.started);
    return "Operation timed out after " + std::to_string(waited.count()) + " milliseconds";
  }
  if (is_socket_failure(rc) && os_errno != 0) {
    return std::error_code(static_cast<int>(os_errno), std::generic_category()).message();
  }
  std::string detail = error_buffer;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (!detail.empty()) return detail;
  return curl_easy_strerror(rc);
}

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

// Header lists may hold the bearer token: wipe libcurl's copies before
// they are freed.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* node = list; node; node = node->next) {
      if (node->data) sodium_memzero(node->data, std::char_traits<char>::length(node->data));
    }
    curl_slist_free_all(list);
  }
  bool append(const char* line) {
    curl_slist* grown = curl_slist_append(list, line);
    if (!grown) return false;
    list = grown;
    return true;
  }
};

struct EasyHandle {
  CURL* easy = curl_easy_init();
  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (easy) curl_easy_cleanup(easy);
  }
};

}  // namespace

SyncResult<std::shared_ptr<Http>> make_http(const ClientOptions& options) {
  if (const CURLcode rc = global_init(); rc != CURLE_OK) {
    return std::unexpected(SyncError::Network(curl_easy_strerror(rc)));
  }
  auto http = std::make_shared<Http>();
  http->options = options;
  http->share = curl_share_init();
  if (!http->share) return std::unexpected(SyncError::Network("Out of memory"));
  CURLSHcode sc = CURLSHE_OK;
  for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (sc == CURLSHE_OK) sc = curl_share_setopt(http->share, CURLSHOPT_SHARE, data);
  }
  if (sc == CURLSHE_OK) sc = curl_share_setopt(http->share, CURLSHOPT_LOCKFUNC, lock_shared);
  if (sc == CURLSHE_OK) sc = curl_share_setopt(http->share, CURLSHOPT_UNLOCKFUNC, unlock_shared);
  if (sc == CURLSHE_OK) sc = curl_share_setopt(http->share, CURLSHOPT_USERDATA, http.get());
  if (sc != CURLSHE_OK) return std::unexpected(SyncError::Network(curl_share_strerror(sc)));
  return http;
}

SyncResult<Reply> perform(Http& http, const Outgoing& out) {
  EasyHandle handle;
  if (!handle.easy) return std::unexpected(SyncError::Network("Out of memory"));
  CURL* easy = handle.easy;

  const Limits& limits = http.options.limits;
  Transfer t;
  t.reply_limit = out.stage_limit.value_or(limits.reply);
  t.body_limit = out.stage_limit.value_or(limits.body);
  t.max_body = out.max_body;

  HeaderList headers;
  for (const char* line : out.header_lines) {
    if (!headers.append(line)) return std::unexpected(SyncError::Network("Out of memory"));
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, out.url->c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_FOLLOWLOCATION, 0L);  // a 3xx is an answer, never a hop to another host
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  set(CURLOPT_SHARE, http.share);
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_XFERINFOFUNCTION, on_progress);
  set(CURLOPT_XFERINFODATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  if (!http.options.extra_root_ca.empty()) set(CURLOPT_CAINFO, http.options.extra_root_ca.c_str());
  if (headers.list) set(CURLOPT_HTTPHEADER, headers.list);
  if (out.method != Method::Get) set(CURLOPT_CUSTOMREQUEST, method_name(out.method));
  if (out.has_body) {
    // Sent from the caller's buffer as it is: libcurl makes no copy, so
    // secret bodies stay in their wiped buffers only.
    static const char kEmpty[] = "";
    const char* data = out.body.empty() ? kEmpty : reinterpret_cast<const char*>(out.body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(out.body.size()));
    set(CURLOPT_POSTFIELDS, data);
  }
  if (rc != CURLE_OK) return std::unexpected(SyncError::Network(curl_easy_strerror(rc)));

  rc = curl_easy_perform(easy);
  if (rc == CURLE_OK || t.headers_done) {
    Reply reply{.status = t.status, .body = std::move(t.body), .over_limit = t.over_limit};
    if (rc != CURLE_OK) {
      long os_errno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      reply.body_failure = BodyFailure{
          .cause = root_cause(rc, os_errno, error_buffer, t),
          .summary = curl_easy_strerror(t.timed_out ? CURLE_OPERATION_TIMEDOUT : rc),
      };
    }
    return reply;
  }
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  return std::unexpected(SyncError::Network(root_cause(rc, os_errno, error_buffer, t)));
}

}  // namespace zq::sync::detail
