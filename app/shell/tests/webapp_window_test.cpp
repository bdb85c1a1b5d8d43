// The web-app window with real web views and a loopback site: opening needs
// an unlocked vault, switching keeps pages, closing and locking hide, deletes
// move to the next entry, sites cannot reach the application, logins last
// across restarts until a reset, and new-window requests follow the scheme
// rules.
#include "desktop_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <zq/app/platform.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/webapps.hpp>
#include <zq/core/vault.hpp>
#include <zq/shell/webapp_window.hpp>

#include "child_process.hpp"

namespace zq::shell::test::webapp_window_test {
namespace {

// The loopback site, one process per test.
class Site {
 public:
  Site() {
    // An exception would leave the port 0, which the tests check.
    try {
      child_.emplace(std::vector<std::string>{"/usr/bin/python3", ZQ_SOURCE_DIR "/tests/fixtures/webapp_site.py"}, 30'000);
      port_ = child_->port();
    } catch (const std::exception&) {
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // GET /state: what the site saw.
  app::Json state() const {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    timeval limit{10, 0};  // a stuck site fails the test instead of holding it
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string req = "GET /state HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
      (void)!::send(s, req.data(), req.size(), MSG_NOSIGNAL);
      char buf[4096];
      ssize_t n;
      while ((n = ::read(s, buf, sizeof buf)) > 0) reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(s);
    auto body = reply.find("\r\n\r\n");
    return body == std::string::npos ? app::Json() : app::Json::parse(reply.substr(body + 4), nullptr, false);
  }
  int loads(const std::string& name) const { return state()["loads"].value(name, 0); }

 private:
  std::optional<zq::test::PortChild> child_;
  int port_ = 0;
};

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

// Records every event and passes it on to the windows.
struct EventTap : app::EventSink {
  explicit EventTap(std::shared_ptr<Shell> s) : shell(std::move(s)) {}
  void emit(std::string_view name, const app::Json& payload) override {
    record(name, payload, "");
    shell->emit(name, payload);
  }
  void emit_to(const std::string& window, std::string_view name, const app::Json& payload) override {
    record(name, payload, window);
    shell->emit_to(window, name, payload);
  }
  void record(std::string_view name, const app::Json& payload, const std::string& window) {
    std::lock_guard lock(mutex);
    got.push_back({{"name", std::string(name)}, {"payload", payload}, {"window", window}});
  }
  std::vector<app::Json> named(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<app::Json> out;
    for (const auto& e : got)
      if (e["name"] == name) out.push_back(e);
    return out;
  }
  std::shared_ptr<Shell> shell;
  std::mutex mutex;
  std::vector<app::Json> got;
};

class WebApps : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_GT(site_.port(), 0) << "the site did not start";
    opener_ = std::make_shared<RecordingOpener>();
    app_->registry().put<app::Opener>(opener_);
    tap_ = std::make_shared<EventTap>(shell_);
    app_->set_event_sink(tap_);
    const char* store = std::getenv("ZQ_WEBAPP_STORE");
    store_ = store != nullptr ? std::filesystem::path(store) : dir_ / "store";
    WebAppWindow::Timing timing;
    timing.destroy_after = std::chrono::milliseconds(50);
    webapps_ = std::make_shared<WebAppWindow>(*app_, shell_, store_ / "data", store_ / "cache", timing);
    app_->registry().put<app::WebAppHost>(webapps_);
    app_->registry().put<app::WebAppHook>(webapps_);
  }

  void TearDown() override {
    webapps_.reset();
    // The tap holds the shell: it goes before the application does, or the
    // shell's pages could still reach a dispatcher whose application is gone.
    if (app_) app_->set_event_sink(nullptr);
    tap_.reset();
    DesktopTest::TearDown();
  }

  void unlocked_vault() {
    crypto::KdfParams cheap;
    cheap.m_kib = 65536;
    cheap.t = 1;
    cheap.p = 1;
    auto created = vault::Vault::create(dir_ / "vault.db", "pw", std::nullopt, cheap, false);
    ASSERT_TRUE(created.has_value());
    secret_key_ = created->secret_key;
    app_->state().vault = std::make_unique<vault::Vault>(std::move(created->vault));
  }

  // Dispatches as the pages do and pumps the main loop until the answer.
  app::Answer call(const std::string& name, const app::Json& args = app::Json::object()) {
    auto p = std::make_shared<std::promise<app::Answer>>();
    auto f = p->get_future();
    app::CommandRequest req{name, args, {}, [p](app::Answer a) { p->set_value(std::move(a)); }};
    if (!dispatcher_->dispatch_command(std::move(req))) return app::Answer::fail("not found");
    if (!run_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                   std::chrono::seconds(60)))
      return app::Answer::fail("no answer within a minute");
    return f.get();
  }

  std::string add(const std::string& name, const std::string& path) {
    auto r = app::webapp::save(*app_, std::nullopt, name, site_.url(path));
    EXPECT_TRUE(r.has_value());
    return r ? r->back().id : "";
  }

  bool visible() { return shell_->is_visible("webapp"); }
  int url_events(const std::string& id) {
    int n = 0;
    for (const auto& e : tap_->named("webapp-url")) n += e["payload"]["id"] == id;
    return n;
  }

  Site site_;
  std::shared_ptr<RecordingOpener> opener_;
  std::shared_ptr<EventTap> tap_;
  std::shared_ptr<WebAppWindow> webapps_;
  std::filesystem::path store_;
  crypto::SecretKey secret_key_;
};

TEST_F(WebApps, OpenSwitchCloseLockAndDelete) {
  const std::string a = add("甲", "/page/a"), b = add("乙", "/page/b");

  // No vault: refused, and no window is made.
  auto r = call("webapp_open", {{"id", a}});
  EXPECT_EQ(r.json, R"({"code":"locked","message":"保险库已锁定，先解锁再打开 Web App"})");
  EXPECT_EQ(shell_->window("webapp"), nullptr);

  unlocked_vault();
  r = call("webapp_open", {{"id", "no-such-id"}});
  EXPECT_EQ(r.json, R"({"code":"webapp","message":"这个 Web App 已经不存在了"})");
  r = call("webapp_open", {{"id", a}});
  ASSERT_EQ(r.kind, app::Answer::Kind::json) << r.json;
  GtkWidget* window = shell_->window("webapp");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(run_until([&] { return visible(); }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "甲 · Torvanel");
  WebKitWebView* page = shell_->web_view("webapp");
  wait_page(page);
  EXPECT_EQ(js(page, "return location.hash"), "\"#/webapp\"");
  WebKitWebView* child_a = webapps_->child(a);
  ASSERT_NE(child_a, nullptr);
  EXPECT_NE(webkit_web_view_get_context(child_a), shell_->context());
  EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(child_a) && url_events(a) == 2; }));
  EXPECT_EQ(tap_->named("webapp-url")[0]["window"], "webapp");
  EXPECT_EQ(tap_->named("webapp-url")[0]["payload"]["url"], site_.url("/page/a"));
  EXPECT_EQ(tap_->named("webapp-active").back()["payload"], a);

  // Geometry: full width, 52 pixels down, the rest of the height.
  GtkAllocation w, c;
  EXPECT_TRUE(run_until([&] {
    gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(window)), &w);
    gtk_widget_get_allocation(GTK_WIDGET(child_a), &c);
    gtk_widget_translate_coordinates(GTK_WIDGET(child_a), window, 0, 0, &c.x, &c.y);
    return c.y == w.y + 52 && c.x == w.x && c.width == w.width && c.height == w.height - 52 && w.width == 1120;
  })) << "window " << w.x << "," << w.y << " " << w.width << "x" << w.height << ", child " << c.x << "," << c.y
      << " " << c.width << "x" << c.height;

  // A → B → A: A's page was loaded once.
  ASSERT_EQ(call("webapp_open", {{"id", b}}).kind, app::Answer::Kind::json);
  WebKitWebView* child_b = webapps_->child(b);
  ASSERT_NE(child_b, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(child_a)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "乙 · Torvanel");
  ASSERT_EQ(call("webapp_activate", {{"id", a}}).kind, app::Answer::Kind::json);
  EXPECT_EQ(webapps_->child(a), child_a);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(child_a)));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(child_b)));
  EXPECT_TRUE(run_until([&] { return site_.loads("b") == 1; }));
  EXPECT_EQ(site_.loads("a"), 1);
  std::vector<std::string> actives;
  for (const auto& e : tap_->named("webapp-active")) actives.push_back(e["payload"]);
  EXPECT_EQ(actives, (std::vector<std::string>{a, b, a}));

  // The current page, not the stored address, goes to the browser.
  webkit_web_view_load_uri(child_a, site_.url("/page/a2").c_str());
  EXPECT_TRUE(run_until([&] { return site_.loads("a2") == 1 && !webkit_web_view_is_loading(child_a); }));
  EXPECT_EQ(call("webapp_url").json, app::Json(site_.url("/page/a2")).dump());
  ASSERT_EQ(call("webapp_external").kind, app::Answer::Kind::json);
  EXPECT_EQ(opener_->seen(), std::vector<std::string>{site_.url("/page/a2")});
  // Back goes to the stored page again (from the cache or the network).
  call("webapp_back");
  EXPECT_TRUE(run_until([&] { return call("webapp_url").json == app::Json(site_.url("/page/a")).dump(); }));

  // The close button hides; the active id and the children stay.
  gtk_window_close(GTK_WINDOW(window));
  EXPECT_TRUE(run_until([&] { return !visible(); }));
  EXPECT_EQ(shell_->window("webapp"), window);
  EXPECT_EQ(call("webapp_active").json, app::Json(a).dump());
  ASSERT_EQ(call("webapp_open", {{"id", a}}).kind, app::Answer::Kind::json);
  EXPECT_TRUE(run_until([&] { return visible(); }));
  EXPECT_EQ(webapps_->child(a), child_a);

  // Locking hides; opening then needs the vault unlocked.
  app::lock_now(*app_);
  EXPECT_TRUE(run_until([&] { return !visible(); }));
  EXPECT_EQ(call("webapp_open", {{"id", a}}).json,
            R"({"code":"locked","message":"保险库已锁定，先解锁再打开 Web App"})");
  ASSERT_TRUE(app_->state().vault->unlock_with_password("pw", secret_key_));
  ASSERT_EQ(call("webapp_open", {{"id", a}}).kind, app::Answer::Kind::json);

  // Renaming the shown entry retitles the window.
  ASSERT_TRUE(app::webapp::save(*app_, a, "甲二", site_.url("/page/a")));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "甲二 · Torvanel");

  // Deleting the shown entry shows the first remaining one; deleting the
  // last hides the window.
  ASSERT_EQ(call("webapp_delete", {{"id", a}}).kind, app::Answer::Kind::json);
  EXPECT_EQ(webapps_->child(a), nullptr);
  EXPECT_EQ(call("webapp_active").json, app::Json(b).dump());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(child_b)));
  ASSERT_EQ(call("webapp_delete", {{"id", b}}).kind, app::Answer::Kind::json);
  EXPECT_TRUE(run_until([&] { return !visible(); }));
  EXPECT_EQ(call("webapp_active").json, "null");
  EXPECT_TRUE(tap_->named("webapp-active").back()["payload"].is_null());
}

TEST_F(WebApps, SitesCannotReachTheApplication) {
  // Had a request reached the dispatcher, it would have been answered (if
  // only with "Command … not found"): a failed fetch shows it never did.
  unlocked_vault();
  const std::string p = add("probe", "/probe");
  ASSERT_EQ(call("webapp_open", {{"id", p}}).kind, app::Answer::Kind::json);
  ASSERT_TRUE(run_until([&] { return !site_.state()["reports"].empty(); }));
  const app::Json report = site_.state()["reports"][0];
  EXPECT_EQ(report["ipc"], "failed") << report.dump();
  EXPECT_EQ(report["page"], "failed") << report.dump();
  // Nor can the site navigate its view into our pages, which would put the
  // view on our origin.
  WebKitWebView* child = webapps_->child(p);
  webkit_web_view_load_uri(child, "torvanel://localhost/index.html#/main");
  pump(std::chrono::milliseconds(500));
  EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(child); }));
  EXPECT_NE(js(child, "return document.querySelector('[data-window]') !== null"), "true");
  EXPECT_FALSE(shell_->bridge_allowed(child));
}

TEST_F(WebApps, NewWindowsFollowTheSchemeRules) {
  unlocked_vault();
  const std::string l = add("links", "/links");
  ASSERT_EQ(call("webapp_open", {{"id", l}}).kind, app::Answer::Kind::json);
  WebKitWebView* child = webapps_->child(l);
  ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(child); }));
  auto toplevels = [] {
    GList* list = gtk_window_list_toplevels();
    int n = 0;
    for (GList* i = list; i != nullptr; i = i->next) n += gtk_widget_get_visible(GTK_WIDGET(i->data)) ? 1 : 0;
    g_list_free(list);
    return n;
  };
  const int before = toplevels();
  js(child, "document.getElementById('odd').click(); return true");
  js(child, "document.getElementById('mail').click(); return true");
  EXPECT_TRUE(run_until([&] { return !opener_->seen().empty(); }));
  pump(std::chrono::milliseconds(300));
  EXPECT_EQ(opener_->seen(), std::vector<std::string>{"mailto:someone@example.org?subject=hi"});
  EXPECT_EQ(toplevels(), before);
  // An https page opens in a window of its own.
  js(child, "document.getElementById('web').click(); return true");
  EXPECT_TRUE(run_until([&] { return toplevels() == before + 1; }));
  EXPECT_EQ(opener_->seen().size(), 1u);
}

// One step of the restart test, run in a process of its own (the store is
// one per process, as in the application): ZQ_WEBAPP_STEP names it,
// ZQ_WEBAPP_STORE the store's folder, ZQ_WEBAPP_SITE the site's port.
TEST_F(WebApps, RestartStep) {
  const char* step = std::getenv("ZQ_WEBAPP_STEP");
  if (step == nullptr) GTEST_SKIP() << "run by StoreLastsAcrossRestartsUntilReset";
  const std::string s = step;
  // Our own pages call commands while they start: the step ends only once
  // they are settled, so none is still on its way when the process ends.
  // Then the step tears down in full and ends at once: the exit handlers of
  // the libraries WebKit loads (OpenSSL's cleanup) may race threads of
  // theirs that are still winding down, which has nothing to do with the
  // step's outcome.
  auto settle = [&] {
    wait_page(shell_->web_view("main"));
    if (WebKitWebView* page = shell_->web_view("webapp")) wait_page(page);
    pump(std::chrono::milliseconds(300));
    const bool failed = HasFailure();
    TearDown();
    std::fflush(nullptr);
    std::_Exit(failed ? 1 : 0);
  };
  if (s == "reset") {
    app::webapp::reset(*app_);  // no window in this run
    settle();
    return;
  }
  unlocked_vault();
  const std::string port = std::getenv("ZQ_WEBAPP_SITE");
  const std::string c = app::webapp::save(*app_, std::nullopt, "c", "http://127.0.0.1:" + port + "/page/c")->back().id;
  ASSERT_EQ(call("webapp_open", {{"id", c}}).kind, app::Answer::Kind::json);
  WebKitWebView* child = webapps_->child(c);
  ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(child); }));
  if (s == "login") {
    // A second load brings the cookie back: the site "remembers" the user.
    webkit_web_view_reload(child);
    ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(child); }));
  }
  settle();
}

TEST_F(WebApps, StoreLastsAcrossRestartsUntilReset) {
  const auto store = dir_ / "lasting";
  auto run_step = [&](const char* step) {
    const std::string log = (dir_ / (std::string(step) + ".log")).string();
    std::vector<std::string> env_text{"ZQ_WEBAPP_STEP=" + std::string(step), "ZQ_WEBAPP_STORE=" + store.string(),
                                      "ZQ_WEBAPP_SITE=" + std::to_string(site_.port())};
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Tied to this process with SIGTERM, which `timeout` passes on to the
    // step: a test killed here takes the step (and its site) along.
    const pid_t pid = zq::test::spawn_tied(
        {"timeout", "150", "/proc/" + std::to_string(::getpid()) + "/exe", "--gtest_filter=WebApps.RestartStep"},
        [&] {
          const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          ::dup2(fd, 1);
          ::dup2(fd, 2);
        },
        envp.data(), SIGTERM);
    int status = -1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (status != 0) {
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ADD_FAILURE() << "step " << step << " ended with " << status << ":\n" << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    }
    return status;
  };
  auto cookies = [&] { return site_.state()["cookies"]["c"]; };
  ASSERT_EQ(run_step("login"), 0);
  ASSERT_EQ(cookies().size(), 2u);
  ASSERT_TRUE(cookies()[1].is_string()) << cookies().dump();
  const std::string sid = cookies()[1];
  // A new process: the first load already carries the cookie.
  ASSERT_EQ(run_step("open"), 0);
  ASSERT_EQ(cookies().size(), 3u);
  EXPECT_EQ(cookies()[2], sid);
  // A reset in a run that never opened the window, then a new process.
  ASSERT_EQ(run_step("reset"), 0);
  ASSERT_EQ(run_step("open"), 0);
  ASSERT_EQ(cookies().size(), 4u);
  EXPECT_TRUE(cookies()[3].is_null()) << cookies().dump();
}

TEST_F(WebApps, ResetWithTheWindowOpen) {
  unlocked_vault();
  const std::string c = add("c", "/page/c");
  ASSERT_EQ(call("webapp_open", {{"id", c}}).kind, app::Answer::Kind::json);
  WebKitWebView* child = webapps_->child(c);
  ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(child); }));
  webkit_web_view_reload(child);
  ASSERT_TRUE(run_until([&] { return site_.loads("c") == 2 && !webkit_web_view_is_loading(child); }));
  ASSERT_TRUE(site_.state()["cookies"]["c"][1].is_string());

  // From a worker thread, as the local wipe calls it.
  auto done = std::async(std::launch::async, [&] { app::webapp::reset(*app_); });
  ASSERT_TRUE(run_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_FALSE(visible());
  EXPECT_EQ(call("webapp_active").json, "null");
  EXPECT_TRUE(run_until([&] { return shell_->window("webapp") == nullptr; }));

  ASSERT_EQ(call("webapp_open", {{"id", c}}).kind, app::Answer::Kind::json);
  EXPECT_TRUE(run_until([&] { return site_.loads("c") == 3; }));
  EXPECT_TRUE(site_.state()["cookies"]["c"][2].is_null()) << site_.state().dump();
}

}  // namespace
}  // namespace zq::shell::test::webapp_window_test
