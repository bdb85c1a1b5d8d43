// net::Session on libcurl: a share handle for the connection cache, one easy
// handle per exchange, and the callbacks that enforce the body cap and the
// time limits. Redirects, when allowed, are followed here hop by hop so each
// new address passes the same rules as the first.
#include "zq/core/http_client.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>

#include "zq/core/secret_bytes.hpp"

namespace zq::net {
namespace {

using Clock = std::chrono::steady_clock;

// Loopback never goes through a proxy; every other host follows the user's
// proxy variables (NO_PROXY included).
constexpr const char* kNoProxy = "127.0.0.1,localhost,::1";
// Handed to libcurl as the full list of schemes it may speak. Whether plain http is acceptable for
// a given address is a separate question, settled by allowed() before each hop.
constexpr const char* kProtocols = "http,https";

// The first caller runs the initialisation, and threads arriving meanwhile wait for it. The result
// is kept, so a failure is reported to every later caller and is never retried.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

NetError setup_error(std::string text) {
  NetError e;
  e.kind = NetErrorKind::setup;
  // Copy first, move second: in the other order detail would be filled from a moved-from string.
  e.detail = text;
  e.summary = std::move(text);
  return e;
}

// Owns one easy handle. curl_easy_init may return null, so a user has to test handle. Copying is
// disabled because two owners would clean up the same handle twice.
struct Easy {
  CURL* handle = curl_easy_init();
  Easy() = default;
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  ~Easy() {
    if (handle) curl_easy_cleanup(handle);
  }
};

struct ParsedUrl {
  CURLU* handle = curl_url();
  ParsedUrl() = default;
  ParsedUrl(const ParsedUrl&) = delete;
  ParsedUrl& operator=(const ParsedUrl&) = delete;
  ~ParsedUrl() {
    if (handle) curl_url_cleanup(handle);
  }
  // The copy supplies the terminating zero libcurl needs. With flags 0 no scheme is guessed, so
  // text such as "example/path" is refused instead of being read as http.
  bool parse(std::string_view url) {
    const std::string text(url);
    return handle && curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  }
  // Letters are lowered so callers can compare exactly: "HTTPS" gives "https". That suits the
  // scheme and host, which ignore case, but would damage a path or query. The libcurl string is
  // freed once copied.
  std::optional<std::string> part(CURLUPart which) const {
    char* out = nullptr;
    if (curl_url_get(handle, which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }
};

// Exact spellings only, in lower case as part() returns them. The URL parser keeps the brackets of
// an IPv6 host, hence "[::1]" here but the bare form in kNoProxy.
bool is_loopback_host(const std::optional<std::string>& host) {
  return host && (*host == "127.0.0.1" || *host == "[::1]" || *host == "localhost");
}

// The address rule for first addresses and redirect targets alike. https passes for any host; http
// passes only when loopback_http is set and the host is loopback; other schemes and unparsable
// text are refused. The port plays no part.
bool allowed(std::string_view url, bool loopback_http) {
  if (global_init() != CURLE_OK) return false;
  ParsedUrl parsed;
  if (!parsed.parse(url)) return false;
  const auto scheme = parsed.part(CURLUPART_SCHEME);
  if (!scheme) return false;
  if (*scheme == "https") return true;
  if (*scheme != "http" || !loopback_http) return false;
  return is_loopback_host(parsed.part(CURLUPART_HOST));
}

// "scheme://host" of an address, for log lines: paths and queries may hold
// a token (Gitee's listing does).
std::string origin_of(std::string_view url) {
  // Only the scheme and host are asked for, so a user name, password or port in the address stays
  // out of the log line as well.
  ParsedUrl parsed;
  if (!parsed.parse(url)) return "(unreadable address)";
  return parsed.part(CURLUPART_SCHEME).value_or("?") + "://" + parsed.part(CURLUPART_HOST).value_or("?");
}

std::string_view kind_name(NetErrorKind kind) {
  switch (kind) {
    case NetErrorKind::setup: return "setup";
    case NetErrorKind::insecure_address: return "insecure_address";
    case NetErrorKind::connect: return "connect";
    case NetErrorKind::tls: return "tls";
    case NetErrorKind::timeout: return "timeout";
    case NetErrorKind::stalled: return "stalled";
    case NetErrorKind::too_slow: return "too_slow";
    case NetErrorKind::too_large: return "too_large";
    case NetErrorKind::redirect_refused: return "redirect_refused";
    case NetErrorKind::too_many_redirects: return "too_many_redirects";
    case NetErrorKind::cancelled: return "cancelled";
    case NetErrorKind::other: return "other";
  }
  // Reached only by a value outside the listed kinds. Since the switch has no default label, a
  // compiler can warn when a new enumerator lacks a name.
  return "other";
}

// One line per failed exchange: the origin, the kind and libcurl's generic
// text. Never a header, a path or a query.
void log_failure(std::string_view method, std::string_view url, const NetError& e) noexcept {
  // The function is noexcept, so an exception from formatting or allocation that got past this
  // block would terminate the program.
  try {
    auto logger = spdlog::get("net");
    if (!logger) logger = spdlog::default_logger();
    if (logger) logger->debug("{} {} failed: {} ({})", method, origin_of(url), kind_name(e.kind), e.summary);
  } catch (...) {
    // Logging never fails an exchange.
  }
}

// Classifies failures libcurl found by itself. The write and abort errors that follow a callback's
// own stop would land in "other", which is why hop looks at Transfer::stopped first.
NetErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return NetErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT: return NetErrorKind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED: return NetErrorKind::tls;
    default: return NetErrorKind::other;
  }
}

// The state of one hop, seen by the callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  const Sink* sink = nullptr;
  // Taken when hop builds the Transfer, so every redirect hop starts with fresh clocks and
  // counters.
  Clock::time_point started = Clock::now();
  // Starts equal to started, which must be declared first. The stall limit therefore also covers
  // connecting and waiting for the reply, before any body data exists.
  Clock::time_point last_data = started;
  std::optional<Clock::time_point> headers_done;  // the final (non-1xx) reply's headers
  std::uint16_t status = 0;
  std::optional<std::uint64_t> announced;
  std::size_t received = 0;
  // The current window of the minimum rate: its start and `received` then.
  std::optional<Clock::time_point> window_start;
  std::size_t window_received = 0;
  std::optional<NetErrorKind> stopped;  // why a callback ended the exchange

  // Any 3xx counts while redirects are allowed, even one without a target. With max_redirects at 0
  // a 3xx is the final answer, and its body goes to the sink.
  bool swallowing() const { return request->max_redirects > 0 && status >= 300 && status < 400; }

  // An announced length above the cap ends the exchange before any body byte.
  bool announced_over_cap() {
    // libcurl reports -1 when the reply gives no length, as with chunked encoding. announced then
    // stays empty and the cap is enforced only by counting in on_body.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      announced = static_cast<std::uint64_t>(length);
    if (!swallowing() && request->max_body && announced && *announced > *request->max_body) {
      stopped = NetErrorKind::too_large;
      return true;
    }
    return false;
  }
};

// libcurl calls this once per header line, without a terminating zero. Returning anything but the
// full length ends the transfer. Each status line overwrites the last, so a 100 followed by a 200
// leaves 200.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 204 No Content": the status follows the first blank.
    const auto blank = line.find(' ');
    std::uint16_t code = 0;
    for (std::size_t i = blank == std::string_view::npos ? line.size() : blank + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
      // "204" builds up as 2, 20, 204 and stops at the next non-digit. A status line without a
      // blank never enters the loop and yields 0.
      code = static_cast<std::uint16_t>(code * 10 + (line[i] - '0'));
    }
    t->status = code;
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    // The blank line closes a header block. Interim 1xx blocks are excluded by the test above, so
    // the reply limit keeps running until the final headers are in.
    t->headers_done = Clock::now();
    if (t->announced_over_cap()) return 0;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Covers body data that arrives without a final header block having been noted: the stage and
  // the announced length are settled here, before the first byte is counted.
  if (!t->headers_done) {
    t->headers_done = Clock::now();
    if (t->announced_over_cap()) return 0;
  }
  t->last_data = Clock::now();
  const std::size_t cap = t->request->max_body.value_or(SIZE_MAX);
  // received never exceeds cap, so the subtraction cannot wrap, whereas received + n could. With a
  // cap of 100 and 90 received, 10 more bytes pass and 11 stop the exchange.
  if (n > cap - t->received) {
    t->stopped = NetErrorKind::too_large;
    return 0;  // libcurl ends the exchange with a write error
  }
  t->received += n;
  if (t->swallowing()) return n;  // a hop's own body, never the caller's
  // An empty sink discards the body, though it still counts towards the cap. A sink that returns
  // false ends the exchange as cancelled.
  if (*t->sink && !(*t->sink)(std::string_view(data, n), t->announced)) {
    t->stopped = NetErrorKind::cancelled;
    return 0;
  }
  return n;
}

// libcurl calls this repeatedly, also while no data moves, which is what lets a silent connection
// be ended. A non-zero return aborts the transfer; the first test that matches decides the
// reported kind.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const Limits& limits = t->request->limits;
  if (t->request->cancel != nullptr && t->request->cancel->load()) {
    t->stopped = NetErrorKind::cancelled;
    return 1;
  }
  const auto now = Clock::now();
  if (limits.stall && now - t->last_data > *limits.stall) {
    t->stopped = NetErrorKind::stalled;
    return 1;
  }
  if (limits.min_rate && t->headers_done && !t->swallowing()) {
    if (!t->window_start) {
      t->window_start = *t->headers_done;
      t->window_received = t->received;
    }
    // Windows follow one another without overlap. With 1000 bytes per 10000 ms, a window that
    // brought 800 stops the exchange, while one that brought 1000 opens the next window from now.
    if (now - *t->window_start >= limits.min_rate->window) {
      if (t->received - t->window_received < limits.min_rate->bytes) {
        t->stopped = NetErrorKind::too_slow;
        return 1;
      }
      t->window_start = now;
      t->window_received = t->received;
    }
  }
  // Two budgets in turn: reply runs from the start of the hop to the end of the headers, body from
  // there on. With 30 s and 60 s, headers arriving at 10 s let the body run until 70 s.
  const auto& stage = t->headers_done ? limits.body : limits.reply;
  const auto since = t->headers_done ? *t->headers_done : t->started;
  if (stage && now - since > *stage) {
    t->stopped = NetErrorKind::timeout;
    return 1;
  }
  return 0;
}

// Adds the extra root to the TLS context's store, keeping the system roots.
CURLcode add_root(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const std::filesystem::path*>(user);
  BIO* bio = BIO_new_file(path->c_str(), "r");
  if (!bio) return CURLE_SSL_CACERT_BADFILE;
  // Reads only the first certificate in the file; any further ones are not added.
  X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!root) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE_add_cert(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)), root);
  // The store holds its own reference to the certificate, so this releases only the one obtained
  // from reading the file.
  X509_free(root);
  return CURLE_OK;
}

std::string trimmed(const char* text) {
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

// ---- NetError and address rules ------------------------------------------------

std::string NetError::cause() const {
  // The system's message is used only when hop marked a socket call as failed, because an error
  // number can be present for failures it does not explain.
  if (socket_call && os_error != 0) {
    return std::error_code(static_cast<int>(os_error), std::generic_category()).message();
  }
  return detail;
}

// Works byte by byte and appends to whatever out holds. Only unreserved URL characters stay as
// they are, so a space becomes %20 and "/" becomes %2F, which suits a single path segment or query
// value.
void append_percent_encoded(std::string_view value, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : value) {
    // char may be signed; without the cast a byte above 0x7F could give a negative index into
    // kHex. Byte 0xC3 yields index 12 and index 3, so "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

// Looks at the host alone, whatever the scheme, and answers false for an address that does not
// parse.
bool names_loopback(std::string_view url) {
  if (global_init() != CURLE_OK) return false;
  ParsedUrl parsed;
  if (!parsed.parse(url)) return false;
  return is_loopback_host(parsed.part(CURLUPART_HOST));
}

bool secure_or_loopback(std::string_view url) { return allowed(url, true); }

// ---- HeaderList ------------------------------------------------------------------

HeaderList::~HeaderList() {
  // The list holds libcurl's own copies of the header lines, which may carry credentials, and
  // freeing does not clear them. The wipe must therefore come first.
  for (curl_slist* node = list_; node; node = node->next) {
    if (node->data) core::secure_wipe(node->data, std::strlen(node->data));
  }
  curl_slist_free_all(list_);
}

bool HeaderList::add(std::string_view name, std::string_view value) {
  core::SecretBytes line;
  line.append(name);
  line.append(std::string_view(": "));
  line.append(value);
  return add_line(line.view());
}

bool HeaderList::add_line(std::string_view line) {
  core::SecretBytes terminated;
  terminated.append(line);
  terminated.push_back(0);
  // libcurl copies the text, so the local buffer can go. On failure it returns null and leaves the
  // old list intact, which is why list_ is replaced only after the check.
  curl_slist* grown = curl_slist_append(list_, reinterpret_cast<const char*>(terminated.data()));
  if (!grown) return false;
  list_ = grown;
  return true;
}

// ---- Session -------------------------------------------------------------------------

struct Session::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // one per kind of shared data
  SessionOptions options;

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    // Runs before the members are destroyed, so the mutexes still exist if libcurl takes its locks
    // during the cleanup.
    if (share) curl_share_cleanup(share);
  }

  // The access kind is ignored: shared and exclusive requests both take the one mutex for that
  // kind of data.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // One hop. `next` receives the redirect's target when the reply is a 3xx
  // that names one.
  NetResult<Reply> hop(const Request& request, std::string_view url, const Sink& sink, std::string& next);
};

NetResult<Session> Session::create(const SessionOptions& options) {
  if (const CURLcode rc = global_init(); rc != CURLE_OK) return std::unexpected(setup_error(curl_easy_strerror(rc)));
  // libcurl keeps this object's address as the user data of the lock callbacks, so it lives on the
  // heap, where moving the Session does not move it.
  auto shared = std::make_shared<Shared>();
  shared->options = options;
  shared->share = curl_share_init();
  if (!shared->share) return std::unexpected(setup_error("Out of memory"));
  CURLSHcode sc = CURLSHE_OK;
  // Each hop uses a new easy handle, so open connections, looked-up names and TLS sessions are
  // reused only through this share. Cookies are not shared.
  for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (sc == CURLSHE_OK) sc = curl_share_setopt(shared->share, CURLSHOPT_SHARE, data);
  }
  if (sc == CURLSHE_OK) sc = curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  if (sc == CURLSHE_OK) sc = curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  if (sc == CURLSHE_OK) sc = curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  if (sc != CURLSHE_OK) return std::unexpected(setup_error(curl_share_strerror(sc)));
  return Session(std::move(shared));
}

NetResult<Reply> Session::Shared::hop(const Request& request, std::string_view url, const Sink& sink,
                                      std::string& next) {
  Easy easy;
  if (!easy.handle) return std::unexpected(setup_error("Out of memory"));
  CURL* h = easy.handle;
  Transfer t;
  t.easy = h;
  t.request = &request;
  t.sink = &sink;

  const std::string address(url);
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode rc = CURLE_OK;
  // The first failing option sticks and the rest are skipped, so one check after the last call is
  // enough. curl_easy_setopt is variadic: each value must already have the type libcurl reads,
  // hence 1L and the casts.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, address.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, kUserAgent.data());
  set(CURLOPT_FOLLOWLOCATION, 0L);  // hops are taken in perform, each one checked
  set(CURLOPT_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOPROXY, kNoProxy);
  set(CURLOPT_SHARE, share);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
  // Zero means no overall limit. The time applies to one hop, not to the whole chain of redirects.
  if (request.limits.total.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count()));
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_XFERINFOFUNCTION, on_progress);
  set(CURLOPT_XFERINFODATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  // With keep_system_roots the extra root joins those already in the store; otherwise this file
  // becomes the CA bundle in place of the default one.
  if (!options.root_ca.empty()) {
    if (options.keep_system_roots) {
      set(CURLOPT_SSL_CTX_FUNCTION, add_root);
      set(CURLOPT_SSL_CTX_DATA, &options.root_ca);
    } else {
      set(CURLOPT_CAINFO, options.root_ca.c_str());
    }
  }
  if (request.headers && request.headers->get()) set(CURLOPT_HTTPHEADER, request.headers->get());
  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    const std::string method(request.method);
    set(CURLOPT_CUSTOMREQUEST, method.c_str());  // libcurl keeps its own copy
  }
  if (request.body) {
    static const char kEmpty[] = "";
    // A body that is present but empty is still sent, with length zero. Its data pointer may be
    // null, which libcurl would take as a request to use the read callback. The bytes are not
    // copied, so they must outlive the transfer.
    const char* data = request.body->empty() ? kEmpty : reinterpret_cast<const char*>(request.body->data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, data);
  }
  if (rc != CURLE_OK) return std::unexpected(setup_error(curl_easy_strerror(rc)));

  rc = curl_easy_perform(h);
  // Success means the exchange completed, whatever the status: a 404 or 500 is a Reply, not a
  // NetError.
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // libcurl resolves a relative target against the current address. The string belongs to the
    // easy handle, so it is copied into next before the handle is cleaned up.
    char* location = nullptr;
    if (status >= 300 && status < 400 && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location)
      next = location;
    return Reply{static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535))};
  }

  NetError e;
  // A callback's reason wins, since libcurl sees only a write error or an abort. Time limits
  // enforced here borrow its timeout text, so both sorts of timeout read alike in the summary.
  e.kind = t.stopped.value_or(kind_of(rc));
  const bool our_timeout = t.stopped == NetErrorKind::timeout || t.stopped == NetErrorKind::stalled ||
                           t.stopped == NetErrorKind::too_slow;
  e.summary = curl_easy_strerror(our_timeout ? CURLE_OPERATION_TIMEDOUT : rc);
  if (t.stopped == NetErrorKind::timeout) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.started);
    e.detail = "Operation timed out after " + std::to_string(waited.count()) + " milliseconds";
  } else if (t.stopped == NetErrorKind::too_slow) {
    // min_rate is certain to be set here, because on_progress reports too_slow only when it
    // exists.
    e.detail = "Less than " + std::to_string(request.limits.min_rate->bytes) + " bytes received in " +
               std::to_string(request.limits.min_rate->window.count()) + " milliseconds";
  } else {
    e.detail = trimmed(error_buffer);
    if (e.detail.empty()) e.detail = e.summary;
  }
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &e.os_error);
  e.socket_call = rc == CURLE_COULDNT_CONNECT || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR;
  if (rc == CURLE_PEER_FAILED_VERIFICATION) {
    long verdict = X509_V_OK;
    if (curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verdict) == CURLE_OK) e.tls_verdict = verdict;
  }
  // A failure after the final headers, such as a body over the cap, still carries the status; an
  // earlier one leaves it unset.
  if (t.headers_done) e.status = t.status;
  return std::unexpected(std::move(e));
}

NetResult<Reply> Session::perform(const Request& request, const Sink& sink) const {
  std::string url(request.url);
  // Hop 0 is the caller's address. With max_redirects at 3 up to four exchanges run, and a target
  // named by the fourth is an error. The check at the top covers each new target before any
  // connection to it.
  for (int hop = 0;; ++hop) {
    if (!allowed(url, request.loopback_http)) {
      NetError e;
      e.kind = hop == 0 ? NetErrorKind::insecure_address : NetErrorKind::redirect_refused;
      e.detail = e.summary = hop == 0 ? "only https addresses (plain http to this machine only)"
                                      : "redirect to an address that is not https";
      log_failure(request.method, request.url, e);
      return std::unexpected(std::move(e));
    }
    std::string next;
    auto reply = shared_->hop(request, url, sink, next);
    if (!reply) {
      log_failure(request.method, url, reply.error());
      return reply;
    }
    // With redirects off, a 3xx goes back to the caller as an ordinary reply.
    if (request.max_redirects == 0 || next.empty()) return reply;
    if (hop == request.max_redirects) {
      NetError e;
      e.kind = NetErrorKind::too_many_redirects;
      e.detail = e.summary = "more than " + std::to_string(request.max_redirects) + " redirects";
      log_failure(request.method, request.url, e);
      return std::unexpected(std::move(e));
    }
    url = std::move(next);
  }
}

NetResult<Reply> Session::perform(const Request& request, std::string& body) const {
  const Sink append = [&body, &request](std::string_view chunk, std::optional<std::uint64_t> announced) {
    // One buffer of the final size, when the cap bounds it: a large body is
    // never held twice.
    if (body.empty() && announced && request.max_body && *announced <= *request.max_body)
      body.reserve(static_cast<std::size_t>(*announced));
    // Appends without clearing, so earlier content of body stays in front, and a failed exchange
    // can leave part of a body behind.
    body.append(chunk);
    return true;
  };
  return perform(request, append);
}

}  // namespace zq::net
