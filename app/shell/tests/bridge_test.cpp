// Pages in real web views reach the dispatcher through the ipc scheme and
// receive events; nothing else can reach it.
#include "desktop_fixture.hpp"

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

using Bridge = DesktopTest;

TEST_F(Bridge, ThePageIsServedWithItsPolicyAndCallsCommands) {
  WebKitWebView* main = shell_->web_view("main");
  wait_page(main);
  EXPECT_EQ(js(main, "return location.href"), "\"torvanel://localhost/index.html#/main\"");
  // The front end's bridge replaced the placeholder.
  EXPECT_EQ(js(main, "return typeof window.__TORVANEL_EVENT__"), "\"function\"");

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
  const char* tap = R"(
    window.__got = [];
    const real = window.__TORVANEL_EVENT__;
    window.__TORVANEL_EVENT__ = (n, p) => { window.__got.push([n, p]); real(n, p); };
    return true;)";
  ASSERT_EQ(js(main, tap), "true");
  ASSERT_EQ(js(panel, tap), "true");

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
  webkit_web_view_load_html(main, "<p>elsewhere</p>", "http://127.0.0.1:9/");
  wait_page(main);
  EXPECT_EQ(call(main, "test_echo", R"({"value": 1})").rfind("error:", 0), 0u);

  // A web view of another context has no bridge at all.
  WebKitWebView* other = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(other);
  webkit_web_view_load_html(other, "<p>web app</p>", "http://127.0.0.1:9/");
  wait_page(other);
  EXPECT_EQ(call(other, "test_echo", R"({"value": 1})").rfind("error:", 0), 0u);
  g_object_unref(other);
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
