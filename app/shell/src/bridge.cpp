/*
 * Answers the two URI schemes of the application's web views: pages come from the embedded asset
 * table, and commands go through the dispatcher. Both handlers reach the shell through a shared
 * link and refuse the request once that link is empty. A command is checked for its origin and
 * method, given a payload of bytes or JSON, and dispatched with a callback that may run on any
 * thread. The callback packs large JSON where it runs, then hands the answer to the main context,
 * where the request is finished and its extra reference dropped.
 */
#include <zq/shell/bridge.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <zq/app/json_read.hpp>
#include <zq/app/log.hpp>
#include <zq/shell/assets.hpp>
#include <zq/shell/shell.hpp>

namespace zq::shell {

namespace {

std::shared_ptr<spdlog::logger> logger() { return app::log::get("torvanel_lib::bridge"); }

// Finishes a request with a body and headers. The caller keeps its own reference to `body` and
// drops it afterwards; the stream holds another for as long as WebKit reads. Passing a `csp` marks
// the answer as a page and leaves out the cross-origin header.
void finish(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body,
            const char* csp = nullptr) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  if (csp != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", csp);
  // The pages' origin differs from ipc:, so the bridge's answers must admit it.
  if (csp == nullptr) soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* content_type, const std::string& text) {
  // g_bytes_new copies the text, so a temporary string may be passed although WebKit reads the
  // body after this returns.
  GBytes* body = g_bytes_new(text.data(), text.size());
  finish(request, status, content_type, body);
  g_bytes_unref(body);
}

// JSON answers from this size on travel gzip-compressed, marked by the
// header below (the page inflates them). WebKit hands a custom scheme's body
// to the page 8 KiB per main-loop turn, so a list of 10,000 items (2.5 MB)
// would take some 300 turns; compressed it is a tenth of that, and the
// compression runs on the answering thread, not the main loop.
constexpr std::size_t kPackFrom = 64 * 1024;
constexpr const char* kPackHeader = "X-Zq-Encoding";

void finish_packed(WebKitURISchemeRequest* request, std::vector<std::uint8_t>&& packed) {
  // The vector moves to the heap and is deleted when the last reference to the GBytes goes, so the
  // compressed data is not copied again and outlives this call.
  auto* owned = new std::vector<std::uint8_t>(std::move(packed));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  soup_message_headers_append(headers, kPackHeader, "gzip");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
  // Cross-origin pages see only the listed non-standard headers.
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", kPackHeader);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
  // The request ends as a failed load, so the page gets no status or body to read, unlike the 400
  // and 405 answers further down.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// --- assets --------------------------------------------------------------

// The shell behind a handler's data, or null once it is gone (the request
// is then refused).
Shell* linked_shell(WebKitURISchemeRequest* request, gpointer data) {
  // `data` is the heap-held shared_ptr that register_schemes gave this scheme, so the link itself
  // is still valid here even when the shell it points to is gone.
  Shell* shell = (*static_cast<std::shared_ptr<SchemeLink>*>(data))->shell;
  if (shell == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application window is closing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
  return shell;
}

void on_asset(WebKitURISchemeRequest* request, gpointer data) {
  Shell* shell = linked_shell(request, data);
  if (shell == nullptr) return;
  // The raw path, escapes intact: the asset rules decode it themselves.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  // A URI that does not parse is treated as "/", which resolves to the start page.
  std::string path = uri != nullptr ? g_uri_get_path(uri) : "/";
  if (uri != nullptr) g_uri_unref(uri);

  const AssetEntry* entry = resolve_asset(shell->config().assets, path);
  // Unknown paths already fall back to "/index.html", so this happens only when the table lacks
  // that entry too.
  if (entry == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto bytes = decompress(*entry);
  if (!bytes) {
    logger()->error("asset {} does not decompress", entry->path);
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "damaged asset: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The type follows the entry found, not the path requested: a route such as "/settings" that
  // falls back to "/index.html" is sent as text/html and so carries the content security policy.
  std::string type(content_type_for(entry->path));
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  finish(request, 200, type.c_str(), body, type == "text/html" ? shell->config().csp.c_str() : nullptr);
  g_bytes_unref(body);
}

// --- commands ------------------------------------------------------------

// An answer on its way to the main thread, compressed where it pays.
struct PendingAnswer {
  // Carries the reference taken in on_ipc; the destroy callback there releases it.
  WebKitURISchemeRequest* request;
  app::Answer answer;
  std::optional<std::vector<std::uint8_t>> packed;
};

// Sends an answer uncompressed, on the main thread. A failure is a 400 whose body is JSON, so the
// page can tell it from a result by the status alone.
void answer(WebKitURISchemeRequest* request, const app::Answer& a) {
  switch (a.kind) {
    case app::Answer::Kind::json: finish_text(request, 200, "application/json", a.json); break;
    case app::Answer::Kind::failure: finish_text(request, 400, "application/json", a.json); break;
    case app::Answer::Kind::bytes: {
      GBytes* body = g_bytes_new(a.bytes.data(), a.bytes.size());
      finish(request, 200, "application/octet-stream", body);
      g_bytes_unref(body);
      break;
    }
  }
}

std::string json_text(const std::string& s) {
  // Invalid UTF-8 is replaced instead of making dump throw; the text can contain a command name
  // taken straight from the request.
  return app::Json(s).dump(-1, ' ', false, app::Json::error_handler_t::replace);
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body gives an empty vector, which on_ipc turns into an empty argument
  // object unless the type says bytes.
  if (in == nullptr) return body;
  std::uint8_t chunk[16384];
  for (;;) {
    gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(in);
  return body;
}

void on_ipc(WebKitURISchemeRequest* request, gpointer data) {
  Shell* shell = linked_shell(request, data);
  if (shell == nullptr) return;
  // The origin check comes before the name, headers or body are read, so a refused page has no
  // influence on what follows.
  if (!shell->bridge_allowed(webkit_uri_scheme_request_get_web_view(request))) {
    logger()->warn("bridge request from a foreign page refused");
    refuse(request, "the command bridge is not available to this page");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || g_strcmp0(method, "POST") != 0) {
    finish_text(request, 405, "application/json", json_text("commands are sent with POST"));
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string name = raw_path != nullptr ? raw_path : "";
  // One leading slash is dropped, so the path "/list_items" names the command "list_items".
  if (!name.empty() && name.front() == '/') name.erase(0, 1);

  app::CommandRequest req;
  req.name = name;
  bool bytes_body = false;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    // A header name that comes up more than once keeps the last value.
    const char *key = nullptr, *value = nullptr;
    while (soup_message_headers_iter_next(&it, &key, &value)) req.headers[key] = value;
    // The returned type has its parameters cut off, so "application/octet-stream; x=1" still
    // counts as bytes.
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    bytes_body = type != nullptr && g_ascii_strcasecmp(type, "application/octet-stream") == 0;
  }
  std::vector<std::uint8_t> body = read_body(request);
  // An empty body sent as bytes stays an empty byte payload; only the other types turn an empty
  // body into {}.
  if (bytes_body) {
    req.payload = std::move(body);
  } else if (body.empty()) {
    req.payload = app::Json::object();
  } else {
    std::optional<app::Json> args = app::json_read::parse_noting_duplicates(
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), req.duplicates);
    if (!args) {
      finish_text(request, 400, "application/json",
                  json_text("invalid args for command `" + name + "`: the body is not JSON"));
      return;
    }
    req.payload = std::move(*args);
  }

  // The answer may come from any thread; the request is finished on the
  // main thread, which owns it.
  g_object_ref(request);
  req.answer = [request](app::Answer a) {
    auto* job = new PendingAnswer{request, std::move(a), std::nullopt};
    // Only successful JSON of 65536 bytes or more is packed; failures and byte answers go as they
    // are. If gzip fails, `packed` stays empty and the plain text is sent.
    if (job->answer.kind == app::Answer::Kind::json && job->answer.json.size() >= kPackFrom)
      job->packed = gzip(job->answer.json);
    // When the caller already owns the main context, the job runs before this returns; otherwise
    // it is queued there.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<PendingAnswer*>(p);
          if (j->packed)
            finish_packed(j->request, std::move(*j->packed));
          else
            answer(j->request, j->answer);
          return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer p) {
          // Runs after the callback above, so the request is released only once it has been
          // finished.
          auto* j = static_cast<PendingAnswer*>(p);
          g_object_unref(j->request);
          delete j;
        });
  };
  // False means that no command took the request and the callback will not be called, so the
  // request is answered here and the reference taken for the callback is dropped. `name` is still
  // usable because req.name was a copy.
  if (!shell->dispatcher().dispatch_command(std::move(req))) {
    answer(request, app::Answer::fail(app::not_found_answer(name)));
    g_object_unref(request);
  }
}

}  // namespace

// Compresses the whole text in one call and returns nothing when the compressor fails. It touches
// no shared state, so answering threads can run it at the same time.
std::optional<std::vector<std::uint8_t>> gzip(std::string_view text) {
  // Level 1: several times smaller for our JSON, and fast enough to pay
  // for itself many times over in the transfer.
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 1);
  // A first guess at a quarter of the input plus room for small texts: 65536 bytes start with a
  // buffer of 17408. The loop doubles it when that is too little.
  std::vector<std::uint8_t> out(text.size() / 4 + 1024);
  // Kept as offsets, not pointers, because growing `out` may move its storage.
  std::size_t in_at = 0, out_at = 0;
  std::optional<std::vector<std::uint8_t>> result;
  for (;;) {
    gsize read = 0, written = 0;
    GError* error = nullptr;
    const GConverterResult r =
        g_converter_convert(G_CONVERTER(compressor), text.data() + in_at, text.size() - in_at, out.data() + out_at,
                            out.size() - out_at, G_CONVERTER_INPUT_AT_END, &read, &written, &error);
    in_at += read;
    out_at += written;
    if (r == G_CONVERTER_FINISHED) {
      out.resize(out_at);
      result = std::move(out);
      break;
    }
    if (r == G_CONVERTER_ERROR) {
      // Lack of room is reported as an error with nothing read or written, so the same step is
      // repeated with a buffer twice the size. Other errors end the loop with an empty result.
      const bool full = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE);
      g_error_free(error);
      if (!full) break;
      out.resize(out.size() * 2);
    } else if (out.size() - out_at < 1024) {
      out.resize(out.size() * 2);
    }
  }
  g_object_unref(compressor);
  return result;
}

// Each scheme owns a heap copy of the shared_ptr, freed by `forget` when WebKit drops the handler,
// and the caller gets a third. Setting `shell` to null through the returned link cuts off both
// handlers at once, even if the context outlives the shell.
std::shared_ptr<SchemeLink> register_schemes(Shell& shell, WebKitWebContext* context) {
  auto link = std::make_shared<SchemeLink>();
  link->shell = &shell;
  auto forget = [](gpointer data) { delete static_cast<std::shared_ptr<SchemeLink>*>(data); };
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_asset, new std::shared_ptr<SchemeLink>(link), forget);
  webkit_web_context_register_uri_scheme(context, kIpcScheme, on_ipc, new std::shared_ptr<SchemeLink>(link), forget);
  return link;
}

}  // namespace zq::shell
