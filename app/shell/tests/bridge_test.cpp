// Pages in real web views reach the dispatcher through the ipc scheme and
// receive events; nothing else can reach either, and our views do not leave
// our pages.
#include "desktop_fixture.hpp"

#include <mutex>
#include <vector>

#include <zq/app/platform.hpp>
#include <zq/shell/bridge.hpp>

namespace zq::shell::test {
namespace {

// fetch() as the front end's transport does it, answering {status, body}.
constexpr const char* kCall = R"(
  const r = await fetch('ipc://localhost/' + name, init);
  const type = r.headers.get('content-type');
  if (type === 'application/octet-stream') return {status: r.status, bytes: Array.from(new Uint8Array(await r.arrayBuffer()))};
  return {status: r.status, body: await r.text()};
)";

std::string call(WebKitWebView* view, const std::string& name, const std::string& args_json) {
  return js(view, "const name = " + app::Json(name).dump() +
                      "; const init = {method: 'POST', headers: {'content-type': 'application/json'}, body: " +
                      app::Json(args_json).dump() + "};" + kCall);
}

// The {status, body} of a JSON call; the body as the page read it, as text.
nlohmann::json answer(WebKitWebView* view, const std::string& name, const std::string& args_json) {
  std::string out = call(view, name, args_json);
  // Compared as an unordered object: the page's serialiser picks the key order.
  nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  return j.is_discarded() ? nlohmann::json(out) : j;
}

nlohmann::json reply(int status, const std::string& body) { return {{"status", status}, {"body", body}}; }

// Puts one of our views on a page of another origin, which its navigation
// policy would refuse: the policy is the shell's only handler on the view,
// so dropping the shell's handlers lifts it. Shows the checks that stand
// behind the policy.
void leave_our_origin(Shell& shell, WebKitWebView* view, const char* html) {
  g_signal_handlers_disconnect_by_data(view, &shell);
  webkit_web_view_load_html(view, html, "http://127.0.0.1:9/");
}

// Records the URLs handed to the desktop.
struct RecordingOpener : app::Opener {
  std::mutex mutex;
  std::vector<std::string> urls;
  std::expected<void, std::string> url(const std::string& u) override {
    std::lock_guard lock(mutex);
    urls.push_back(u);
    return {};
  }
  std::expected<void, std::string> open(app::Target, const std::string&) override { return {}; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return urls;
  }
};

using Bridge = DesktopTest;

TEST_F(Bridge, ThePageIsServedWithItsPolicyAndCallsCommands) {
  WebKitWebView* main = shell_->web_view("main");
  wait_page(main);
  EXPECT_EQ(js(main, "return location.href"), "\"torvanel://localhost/index.html#/main\"");
  // The real front end runs: with no vault yet, the main window's gate asks
  // the back end for the status and shows the onboarding's create form.
  const char* heading = "return document.querySelector('[data-window=\"main\"] h2')?.textContent ?? null";
  EXPECT_TRUE(run_until([&] { return js(main, heading) == "\"创建保险库\""; })) << js(main, heading);

  // A real command, and the JSON shapes of answers and failures.
  auto settings = app::Json::parse(call(main, "get_settings", "{}"));
  EXPECT_EQ(settings["status"], 200);
  EXPECT_EQ(app::Json::parse(settings["body"].get<std::string>())["auto_lock_minutes"], 15);
  EXPECT_EQ(answer(main, "test_echo", R"({"value": {"a": [1, "二", null]}})"), reply(200, R"({"a":[1,"二",null]})"));
  EXPECT_EQ(answer(main, "test_fail", "{}"), reply(400, R"({"code":"not_found","message":"找不到条目"})"));
  EXPECT_EQ(answer(main, "no_such_command", "{}"), reply(400, R"("Command no_such_command not found")"));
  EXPECT_EQ(answer(main, "test_echo", "{}"),
            reply(400, R"("invalid args `value` for command `test_echo`: command test_echo missing required key value")"));
  EXPECT_EQ(answer(main, "test_echo", "{oops"),
            reply(400, R"("invalid args for command `test_echo`: the body is not JSON")"));
  EXPECT_EQ(answer(main, "hide_panel", "{}"), reply(200, "null"));
}

// Long answers travel compressed and marked, and the page inflates them to
// the very text; short ones stay plain.
TEST_F(Bridge, LongAnswersArriveCompressedAndInflateToTheSameText) {
  WebKitWebView* main = shell_->web_view("main");
  wait_page(main);
  std::string out = js(main, R"(
    const send = (value) => fetch('ipc://localhost/test_echo', {method: 'POST',
      headers: {'content-type': 'application/json'}, body: JSON.stringify({value})});
    const long = Array.from({length: 4000}, (_, i) => ({id: 'item-' + i, title: '标题 ' + i, tags: ['a', 'b']}));
    const r = await send(long);
    const packed = r.headers.get('x-zq-encoding');
    const text = await new Response(r.body.pipeThrough(new DecompressionStream('gzip'))).text();
    const short = await send([1, 2]);
    return {packed, same: text === JSON.stringify(long), size: text.length,
            shortPacked: short.headers.get('x-zq-encoding'), shortText: await short.text()};
  )");
  auto j = app::Json::parse(out);
  EXPECT_EQ(j["packed"], "gzip") << out;
  EXPECT_EQ(j["same"], true) << out;
  EXPECT_GT(j["size"].get<int>(), 64 * 1024);
  EXPECT_TRUE(j["shortPacked"].is_null()) << out;
  EXPECT_EQ(j["shortText"], "[1,2]");
}

TEST(Gzip, InflatesToTheInput) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, std::size_t{3} << 20}) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i * 2654435761u % 1000003) + ",";
    text.resize(size);
    auto packed = gzip(text);
    ASSERT_TRUE(packed) << size;
    GZlibDecompressor* inflater = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
    std::string back(size + 64, '\0');
    gsize read = 0, written = 0;
    GConverterResult r = g_converter_convert(G_CONVERTER(inflater), packed->data(), packed->size(), back.data(),
                                             back.size(), G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    g_object_unref(inflater);
    EXPECT_EQ(r, G_CONVERTER_FINISHED) << size;
    back.resize(written);
    EXPECT_EQ(back, text) << size;
  }
}

TEST_F(Bridge, RawBytesTravelBothWays) {
  WebKitWebView* main = shell_->web_view("main");
  wait_page(main);
  // In: every byte value, with the percent-encoded name header.
  std::string in = js(main, R"(
    const bytes = new Uint8Array(256 * 4); for (let i = 0; i < bytes.length; i++) bytes[i] = i % 256;
    const name = 'test_bytes_in';
    const init = {method: 'POST', body: bytes, headers: {'content-type': 'application/octet-stream',
                  'x-zq-name': encodeURIComponent('报告 (终).pdf')}};
  )" + std::string(kCall));
  EXPECT_EQ(app::Json::parse(in)["status"], 200);
  EXPECT_EQ(app::Json::parse(app::Json::parse(in)["body"].get<std::string>()),
            app::Json::parse(R"({"size":1024,"sum":130560,"name":"%E6%8A%A5%E5%91%8A%20(%E7%BB%88).pdf"})"));
  // Out: a raw body, read as bytes.
  auto out = app::Json::parse(call(main, "test_bytes_out", R"({"n": 300})"));
  ASSERT_EQ(out["status"], 200);
  ASSERT_EQ(out["bytes"].size(), 300u);
  EXPECT_EQ(out["bytes"][0], 255);
  EXPECT_EQ(out["bytes"][255], 0);
  EXPECT_EQ(out["bytes"][299], 212);
}

TEST_F(Bridge, EventsReachEveryPageOrOneFromAnyThread) {
  WebKitWebView* main = shell_->web_view("main");
  WebKitWebView* panel = shell_->web_view("panel");
  wait_page(main);
  wait_page(panel);
  ASSERT_EQ(js(main, kEventTap), "true");
  ASSERT_EQ(js(panel, kEventTap), "true");

  // Sent from an async command's worker thread, while the page waits for the answer.
  EXPECT_EQ(answer(main, "test_emit", R"({"name": "items-changed"})"), reply(200, R"("sent")"));
  shell_->emit_to("panel", "panel-shown", nullptr);
  const std::string both = R"([["items-changed",{"from":"worker","text":"中文"}]])";
  ASSERT_TRUE(run_until([&] { return js(panel, "return window.__got").size() > both.size(); }));
  // Written out in the page: the view hands objects back through a copy
  // whose key order is its own.
  const char* got = "return JSON.stringify(window.__got)";
  EXPECT_EQ(app::Json::parse(js(main, got)).get<std::string>(), both);
  EXPECT_EQ(app::Json::parse(js(panel, got)).get<std::string>(),
            R"([["items-changed",{"from":"worker","text":"中文"}],["panel-shown",null]])");
}

TEST_F(Bridge, AnEventBeforeThePageLoadedDoesNotThrow) {
  // The document-start placeholder takes events until the page installs its
  // own dispatcher: a fresh window is sent an event at once.
  shell_->show_preview("early");
  pump(std::chrono::milliseconds(1));
  shell_->emit("vault-changed", nullptr);
  WebKitWebView* preview = shell_->web_view("preview");
  ASSERT_NE(preview, nullptr);
  wait_page(preview);
  EXPECT_EQ(js(preview, "return typeof window.__TORVANEL_EVENT__"), "\"function\"");
}

TEST_F(Bridge, PagesOfOtherViewsOrOriginsCannotReachIt) {
  // A view on the same context that is not one of our windows.
  WebKitWebView* foreign = shell_->make_foreign_view();
  g_object_ref_sink(foreign);
  webkit_web_view_load_uri(foreign, Shell::page_url("#/main").c_str());
  wait_page(foreign);
  EXPECT_EQ(call(foreign, "test_echo", R"({"value": 1})").rfind("error:", 0), 0u);
  g_object_unref(foreign);

  // Our own view showing a page of another origin.
  WebKitWebView* main = shell_->web_view("main");
  leave_our_origin(*shell_, main, "<p>elsewhere</p>");
  wait_page(main);
  ASSERT_EQ(js(main, "return location.origin"), "\"http://127.0.0.1:9\"");
  EXPECT_EQ(call(main, "test_echo", R"({"value": 1})").rfind("error:", 0), 0u);

  // A web view of another context has no bridge at all.
  WebKitWebView* other = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(other);
  webkit_web_view_load_html(other, "<p>web app</p>", "http://127.0.0.1:9/");
  wait_page(other);
  EXPECT_EQ(call(other, "test_echo", R"({"value": 1})").rfind("error:", 0), 0u);
  g_object_unref(other);
}

TEST_F(Bridge, OurViewsStayOnOurPagesAndWebLinksGoToTheDesktop) {
  auto opener = std::make_shared<RecordingOpener>();
  app_->registry().put<app::Opener>(opener);
  WebKitWebView* main = shell_->web_view("main");
  wait_page(main);
  // A mark on the page's window: it survives only if the page was never left.
  ASSERT_EQ(js(main, "window.__mark = 7; return 1"), "1");

  const char* click = R"(const a = document.createElement('a'); a.href = href;
                         if (target) a.target = target; document.body.append(a); a.click(); a.remove(); return 1)";
  auto attempt = [&](const std::string& how, const std::string& url, const char* target = nullptr) {
    std::string vars = "const href = " + app::Json(url).dump() + "; const target = " +
                       (target ? app::Json(target).dump() : "null") + ";";
    std::string body = how == "click" ? vars + click : "location.href = " + app::Json(url).dump() + "; return 1";
    return js(main, body);
  };
  // Each attempt is followed by a link click the desktop receives; once
  // that one arrived, the attempt before it has been decided.
  int sentinels = 0;
  auto settle = [&] {
    std::string url = "https://example.com/settled-" + std::to_string(++sentinels);
    ASSERT_EQ(attempt("click", url), "1");
    ASSERT_TRUE(run_until([&] {
      auto seen = opener->seen();
      return !seen.empty() && seen.back() == url;
    }));
  };

  struct Case {
    const char* how;
    const char* url;
    const char* target;
    bool opened;
  };
  const Case cases[] = {
      {"click", "https://example.org/a?b=c", nullptr, true},
      {"click", "mailto:someone@example.org", nullptr, true},
      {"click", "http://example.net/", "_blank", true},    // a new window: the desktop's browser instead
      {"script", "https://example.org/script", nullptr, false},  // not the user's link
      {"click", "file:///etc/passwd", nullptr, false},
      {"click", "mailto:x@example.org?attach=/etc/passwd", nullptr, false},  // the opener's own check
      {"click", "about:blank", "_blank", false},
  };
  std::vector<std::string> want;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.url);
    ASSERT_EQ(attempt(c.how, c.url, c.target), "1");
    if (c.opened) want.push_back(c.url);
    ASSERT_NO_FATAL_FAILURE(settle());
    want.push_back("https://example.com/settled-" + std::to_string(sentinels));
    EXPECT_EQ(opener->seen(), want);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(main)), Shell::page_url("#/main"));
    EXPECT_EQ(js(main, "return window.__mark"), "7");
  }
  // Within our pages the routes still change.
  EXPECT_EQ(js(main, "location.hash = '#/panel'; await new Promise(r => setTimeout(r, 0)); return window.__mark"), "7");
  EXPECT_EQ(std::string(webkit_web_view_get_uri(main)), Shell::page_url("#/panel"));
}

TEST_F(Bridge, EventsGoOnlyToViewsThatShowOurPages) {
  WebKitWebView* main = shell_->web_view("main");
  WebKitWebView* panel = shell_->web_view("panel");
  wait_page(main);
  ASSERT_EQ(js(main, kEventTap), "true");
  leave_our_origin(*shell_, panel, R"(<script>window.__got = [];
                                      window.__TORVANEL_EVENT__ = n => window.__got.push(n);</script>)");
  wait_page(panel);
  ASSERT_EQ(js(panel, "return window.__got.length"), "0");

  shell_->emit_to("panel", "panel-shown", nullptr);
  shell_->emit("sync-status", app::Json::object({{"email", "user@example.org"}}));
  ASSERT_TRUE(run_until([&] { return js(main, "return window.__got.map(e => e[0])") == R"(["sync-status"])"; }))
      << "main: " << js(main, "return window.__got") << ", panel: " << js(panel, "return window.__got");
  // Both views are in one web process: what was sent to the panel before
  // has arrived there by now.
  EXPECT_EQ(js(panel, "return window.__got"), "[]");
}

TEST_F(Bridge, ThePolicyKeepsPagesFromOtherHosts) {
  WebKitWebView* main = shell_->web_view("main");
  wait_page(main);
  // The policy itself refuses the connection (not merely a closed port).
  EXPECT_EQ(js(main, R"(
    const seen = new Promise(res => document.addEventListener('securitypolicyviolation',
                                                              e => res(e.effectiveDirective), {once: true}));
    fetch('http://127.0.0.1:9/').catch(() => {});
    return await seen;)"),
            "\"connect-src\"");
  EXPECT_EQ(js(main, "const r = await fetch('/index.html'); return r.status"), "200");
}

}  // namespace
}  // namespace zq::shell::test
