// The real-time channel: one WebSocket connection to the server's
// /v1/events while the vault is linked. Every event only wakes the sync
// thread; the cycle that follows fetches the changes.
//
// Built on Boost.Beast with OpenSSL. Beast neither sets SNI nor checks the
// host name, and its idle time-out ignores server pings, so both are done
// here: every step runs asynchronously on the connection's own loop under a
// timer, and the read timer is re-armed by every frame, pings included.

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <list>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <zq/app/log.hpp>
#include <zq/proto/sync.hpp>

#include "sync/events_url.hpp"
#include "sync/shared.hpp"

namespace zq::app::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ms = std::chrono::milliseconds;
using error_code = boost::system::error_code;

// The roots a wss connection trusts: the Mozilla store as Debian ships it,
// never the system's own trust settings.
constexpr const char* kMozillaRoots = "/usr/share/ca-certificates/mozilla";
// The largest event accepted; events are a few dozen bytes.
constexpr std::size_t kMaxMessage = 64 * 1024;

std::shared_ptr<spdlog::logger> logger() { return log::get("torvanel_lib::sync_worker"); }

void add_pem_file(X509_STORE* store, const std::filesystem::path& file) {
  BIO* bio = BIO_new_file(file.c_str(), "r");
  if (bio == nullptr) return;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();
}

void load_roots(ssl::context& ctx, const std::filesystem::path& extra) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx.native_handle());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kMozillaRoots, ec))
    if (entry.path().extension() == ".crt") add_pem_file(store, entry.path());
  if (!extra.empty()) add_pem_file(store, extra);
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

// Runs one asynchronous step on `ioc`; when `limit` passes first, `cancel`
// aborts it and `timed_out` is set.
template <class Cancel, class Start>
error_code step(asio::io_context& ioc, ms limit, bool& timed_out, Cancel cancel, Start start) {
  error_code result;
  bool done = false;
  asio::steady_timer timer(ioc);
  timer.expires_after(limit);
  timer.async_wait([&](error_code ec) {
    if (ec || done) return;
    timed_out = true;
    cancel();
  });
  start([&](error_code ec, auto&&...) {
    done = true;
    result = ec;
    timer.cancel();
  });
  ioc.restart();
  ioc.run();
  return result;
}

// Registers a closer of the connection for teardown; ends it on destruction.
class CloserSlot {
 public:
  CloserSlot(SyncShared& s, std::function<void()> close) : s_(s) {
    std::lock_guard lock(s_.stop_mutex);
    stopped_ = s_.stopping;
    it_ = s_.closers.insert(s_.closers.end(), std::move(close));
  }
  ~CloserSlot() {
    std::lock_guard lock(s_.stop_mutex);
    s_.closers.erase(it_);
  }
  bool stopped() const { return stopped_; }

 private:
  SyncShared& s_;
  std::list<std::function<void()>>::iterator it_;
  bool stopped_ = false;
};

using Result = std::expected<void, std::string>;

std::string describe(const error_code& ec, bool timed_out, std::string_view what) {
  if (timed_out) return std::string(what) + "超时";
  return ec.message();
}

template <class Ws>
Result run_connection(SyncShared& s, std::uint64_t generation, asio::io_context& ioc, Ws& ws,
                      const EventsTarget& target, const core::SecretBytes& authorization,
                      const std::function<error_code(bool&)>& secure) {
  const SyncTimings& t = s.options.timings;
  auto& sock = beast::get_lowest_layer(ws);
  auto close_socket = [&sock] {
    error_code ignored;
    sock.close(ignored);
  };
  CloserSlot closer(s, [&ioc, &sock] {
    asio::post(ioc, [&sock] {
      error_code ignored;
      sock.close(ignored);
    });
  });
  if (closer.stopped()) return std::unexpected(std::string("正在退出"));

  bool timed_out = false;
  tcp::resolver resolver(ioc);
  tcp::resolver::results_type endpoints;
  error_code ec = step(ioc, t.connect_timeout, timed_out, [&resolver] { resolver.cancel(); }, [&](auto done) {
    resolver.async_resolve(target.host, target.port, [&endpoints, done](error_code e, tcp::resolver::results_type r) {
      endpoints = std::move(r);
      done(e);
    });
  });
  if (ec || timed_out) return std::unexpected(describe(ec, timed_out, "解析地址"));

  ec = step(ioc, t.connect_timeout, timed_out, close_socket,
            [&](auto done) { asio::async_connect(sock, endpoints, done); });
  if (ec || timed_out) return std::unexpected(describe(ec, timed_out, "连接"));

  ec = secure(timed_out);
  if (ec || timed_out) return std::unexpected(describe(ec, timed_out, "TLS 握手"));

  // Only the Authorization header besides the protocol's own: no user agent.
  websocket::stream_base::timeout none{};
  none.handshake_timeout = websocket::stream_base::none();
  none.idle_timeout = websocket::stream_base::none();
  none.keep_alive_pings = false;
  ws.set_option(none);
  ws.set_option(websocket::stream_base::decorator([&authorization](websocket::request_type& req) {
    req.erase(http::field::user_agent);
    req.set(http::field::authorization, authorization.view());
  }));
  ws.read_message_max(kMaxMessage);
  websocket::response_type response;
  ec = step(ioc, t.connect_timeout, timed_out, close_socket,
            [&](auto done) { ws.async_handshake(response, target.host_header, target.target, done); });
  if (ec == websocket::error::upgrade_declined)
    return std::unexpected("服务器拒绝建立事件通道：HTTP " + std::to_string(response.result_int()));
  if (ec || timed_out) return std::unexpected(describe(ec, timed_out, "握手"));

  // Open: only the current generation may say so.
  const bool current = [&] {
    bool applied = false;
    set_status(s, [&](SyncStatus& st) {
      if (s.generation != generation) return false;
      st.realtime = true;
      applied = true;
      return true;
    });
    return applied;
  }();
  if (current) s.send(Trigger::Now);

  asio::steady_timer timer(ioc);
  bool silent = false;
  auto arm = [&] {
    timer.expires_after(t.read_timeout);
    timer.async_wait([&](error_code e) {
      if (e) return;
      silent = true;
      close_socket();
    });
  };
  // Every frame counts as a sign of life, pings and pongs included.
  ws.control_callback([&arm](websocket::frame_type, beast::string_view) { arm(); });

  beast::flat_buffer buffer;
  for (;;) {
    if (s.generation != generation || s.stopping) {
      bool late = false;
      (void)step(ioc, t.connect_timeout, late, close_socket,
                 [&](auto done) { ws.async_close(websocket::close_code::normal, done); });
      close_socket();
      return {};
    }
    error_code read_error;
    arm();
    ws.async_read(buffer, [&](error_code e, std::size_t) {
      read_error = e;
      timer.cancel();
    });
    ioc.restart();
    ioc.run();
    if (silent) return std::unexpected(std::string("读取超时"));
    if (read_error) return std::unexpected(read_error.message());
    if (ws.got_text()) {
      const std::string text = beast::buffers_to_string(buffer.data());
      if (proto::read<proto::Event>(text)) s.send(Trigger::Now);
    }
    buffer.consume(buffer.size());
  }
}

// One connection; returns normally only when the generation moved on.
Result listen(SyncShared& s, std::uint64_t generation, const std::string& url, const core::SecretBytes& token) {
  auto target = parse_events_url(url);
  if (!target) return std::unexpected(target.error());
  if (token.empty()) return std::unexpected(std::string("没有 token"));
  core::SecretBytes authorization = core::SecretBytes::from_string("Bearer ");
  authorization.append(token.span());
  if (!valid_header_value(authorization.view())) return std::unexpected(std::string("Authorization 请求头的值无效"));

  asio::io_context ioc;
  if (!target->tls) {
    websocket::stream<tcp::socket> ws(ioc);
    return run_connection(s, generation, ioc, ws, *target, authorization, [](bool&) { return error_code(); });
  }
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_verify_mode(ssl::verify_peer);
  load_roots(ctx, s.options.extra_root_ca);
  websocket::stream<beast::ssl_stream<tcp::socket>> ws(ioc, ctx);
  auto& tls = ws.next_layer();
  if (!is_ip_literal(target->host) && !SSL_set_tlsext_host_name(tls.native_handle(), target->host.c_str()))
    return std::unexpected(std::string("无法设置 TLS 服务器名称"));
  tls.set_verify_callback(ssl::host_name_verification(target->host));
  auto handshake = [&](bool& timed_out) {
    auto& sock = beast::get_lowest_layer(ws);
    return step(ioc, s.options.timings.connect_timeout, timed_out,
                [&sock] {
                  error_code ignored;
                  sock.close(ignored);
                },
                [&](auto done) { tls.async_handshake(ssl::stream_base::client, done); });
  };
  return run_connection(s, generation, ioc, ws, *target, authorization, handshake);
}

void clear_realtime_if_current(SyncShared& s, std::uint64_t generation, bool only_if_set) {
  set_status(s, [&](SyncStatus& st) {
    if (s.generation != generation) return false;  // a superseded thread never writes
    if (only_if_set && !st.realtime) return false;
    st.realtime = false;
    return true;
  });
}

void channel_thread(std::shared_ptr<SyncShared> s, std::uint64_t generation) {
  name_thread("sync-events");
  const SyncTimings& t = s->options.timings;
  // A new generation starts closed: clear what an older connection set.
  clear_realtime_if_current(*s, generation, true);
  ms delay = t.backoff_first;
  while (s->generation == generation && !s->stopping) {
    auto creds = credentials(s->app);
    std::optional<std::string> url;
    if (creds) {
      if (auto client = client_for(s->app, creds->server_url)) url = client->events_url();
    }
    if (!url) {
      if (!s->pause(t.credentials_poll)) return;
      continue;
    }
    const Result r = listen(*s, generation, *url, creds->token);
    if (s->stopping) return;
    if (!r) logger()->info("事件通道断开：{}", r.error());
    clear_realtime_if_current(*s, generation, false);
    if (s->generation != generation) return;
    if (!s->pause(delay)) return;
    delay = std::min(delay * 2, t.backoff_max);
  }
}

}  // namespace

void start_ws(const std::shared_ptr<SyncShared>& s) {
  std::lock_guard lock(s->threads_mutex);
  if (s->stopping) return;
  // Threads of older generations that have ended are joined here.
  std::erase_if(s->threads, [](SyncShared::Thread& t) {
    if (!t.ended->load()) return false;
    t.thread.join();
    return true;
  });
  const std::uint64_t generation = ++s->generation;
  try {
    s->launch([s, generation] { channel_thread(s, generation); });
  } catch (const std::system_error& e) {
    fatal(std::string("启动事件线程：") + e.what());
  }
}

}  // namespace zq::app::detail
