// The web-app list through the driver, as the main window's page uses it:
// address checks and names, the limit, edits, moves, deletes and their
// events, and the window commands where no window exists.
#include <thread>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"

#include <zq/app/webapps.hpp>
#include <zq/core/uuid.hpp>

namespace zq::app::test {
namespace {

using zq::test::CmdDriver;

// Takes the id as Json rather than a string so that a test can pass null, which adds an entry, as
// well as the text id that edits one.
Json save_args(const Json& id, const std::string& name, const std::string& url) {
  return {{"id", id}, {"name", name}, {"url", url}};
}

// Each comparison yields a bool that adds 0 or 1, so a command that announced the same change
// twice would show up as 2.
int changed_events(const CmdDriver::Reply& r) {
  int n = 0;
  for (const auto& e : r.events) n += e["event"] == "webapps-changed";
  return n;
}

// The cases share one driver, so the list grows as they run. Nine are accepted, which stays under
// the limit of 12 entries; more than three further accepted cases would fail with the limit error
// instead.
TEST(WebAppList, AddressChecksAndNames) {
  const std::string format = "网址格式不对，应该像 https://example.com";
  const std::string creds = "网址里不要带账号密码，打开后再登录";
  const std::string exact2000 = "a.example/" + std::string(1990, 'x');
  ASSERT_EQ(exact2000.size(), 2000u);
  // 45 characters of 3 UTF-8 bytes each. The last case expects 40 * 3 = 120 bytes back, so a long
  // name is cut by characters, not bytes, and no character is split.
  std::string han;
  for (int i = 0; i < 45; ++i) han += "页";
  struct Case {
    std::string url, name;
    std::string stored_or_message;  // the stored address, or the refusal
    std::string stored_name;        // empty for a refusal
  };
  const std::vector<Case> cases = {
      {"", "", "请填写网址", ""},
      {" \t\u3000", "", "请填写网址", ""},
      {"exa mple.com", "", "网址里不能有空格", ""},
      {"b.example/\u00a0x", "", "网址里不能有空格", ""},
      {exact2000, "", "https://" + exact2000, "a.example"},
      {exact2000 + "y", "", "网址太长了", ""},
      {"  Example.COM/Path  ", "", "https://example.com/Path", "example.com"},
      {"c.example?u=https://d.example", "", format, ""},
      {"https://", "", format, ""},
      {"https://exa%20mple.com/", "", format, ""},
      {"user:pw@e.example", "", creds, ""},
      {"mailto:someone@f.example", "", creds, ""},
      {"ftp://files.example/pub", "", "只支持 http / https 网址", ""},
      {"file:///etc/passwd", "", "只支持 http / https 网址", ""},
      {"https://@lone.example/", "", "https://lone.example/", "lone.example"},
      {"HTTPS://Caps.EXAMPLE:443", "", "https://caps.example/", "caps.example"},
      {"http://g.example:8080/a", "", "http://g.example:8080/a", "g.example"},
      {"https://www.site.example", "  我的站点 ", "https://www.site.example/", "我的站点"},
      {"https://www.h.example", "", "https://www.h.example/", "h.example"},
      {"wwwx.example", "", "https://wwwx.example/", "wwwx.example"},
      {"bücher.example", han, "https://xn--bcher-kva.example/", han.substr(0, 40 * 3)},
  };
  TempDir dir;
  CmdDriver d(ZQ_TORVANEL_CMD, dir.path());
  for (const auto& c : cases) {
    auto r = d.call("webapp_save", save_args(nullptr, c.name, c.url));
    if (c.stored_name.empty()) {
      ASSERT_TRUE(r.error) << c.url;
      EXPECT_EQ(*r.error, Json({{"code", "webapp_invalid"}, {"message", c.stored_or_message}})) << c.url;
      EXPECT_EQ(changed_events(r), 0) << c.url;
    } else {
      ASSERT_TRUE(r.ok()) << c.url << ": " << r.error->dump();
      // A save answers with the whole list and a new entry goes last. The reference points into r,
      // so it must not outlive it.
      const Json& added = r.value->back();
      EXPECT_EQ(added["url"], c.stored_or_message) << c.url;
      EXPECT_EQ(added["name"], c.stored_name) << c.url;
      EXPECT_TRUE(core::is_uuid_text(added["id"].get<std::string>()));
      EXPECT_EQ(changed_events(r), 1) << c.url;
    }
  }
  // The same sites written differently are duplicates.
  for (const char* again : {"caps.example", "https://CAPS.example:443/", "http://G.example:8080/a"}) {
    auto r = d.call("webapp_save", save_args(nullptr, "", again));
    ASSERT_TRUE(r.error) << again;
    EXPECT_EQ((*r.error)["message"], "这个网址已经添加过了") << again;
  }
}

TEST(WebAppList, LimitEditsMovesAndDeletes) {
  TempDir dir;
  CmdDriver d(ZQ_TORVANEL_CMD, dir.path());
  // ids[n] stays the id of sn.example for the whole test, even after that entry is moved or
  // deleted.
  std::vector<std::string> ids;
  // An id of spaces adds.
  auto first = d.call("webapp_save", save_args("   ", "", "s0.example"));
  ASSERT_TRUE(first.ok());
  ids.push_back((*first.value)[0]["id"]);
  for (int i = 1; i < 12; ++i) {
    auto r = d.call("webapp_save", save_args(nullptr, "", "s" + std::to_string(i) + ".example"));
    ASSERT_TRUE(r.ok()) << i;
    ids.push_back(r.value->back()["id"]);
  }
  auto r = d.call("webapp_save", save_args(nullptr, "", "s12.example"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, Json({{"code", "webapp_limit"}, {"message", "最多添加 12 个 Web App"}}));
  r = d.call("webapp_save", save_args(nullptr, "", "s3.example"));  // duplicates first
  EXPECT_EQ((*r.error)["message"], "这个网址已经添加过了");

  // Edits at the limit: to its own address, to a new one, not to another's.
  r = d.call("webapp_save", save_args(ids[2], "二号", "https://s2.example/"));
  ASSERT_TRUE(r.ok());
  // An edit keeps both the id and the place in the list.
  EXPECT_EQ((*r.value)[2], Json({{"id", ids[2]}, {"name", "二号"}, {"url", "https://s2.example/"}}));
  r = d.call("webapp_save", save_args(ids[2], "", "s2.example/new"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r.value)[2]["url"], "https://s2.example/new");
  EXPECT_EQ(r.value->size(), 12u);
  r = d.call("webapp_save", save_args(ids[2], "", "s5.example"));
  EXPECT_EQ((*r.error)["message"], "这个网址已经添加过了");
  // A well-formed id that no entry has. The list is full here, yet the answer is not_found and not
  // the limit error: an unknown id is never turned into an add.
  r = d.call("webapp_save", save_args("0190e3a8-0000-7000-8000-000000000000", "", "new.example"));
  EXPECT_EQ(*r.error, Json({{"code", "not_found"}, {"message", "这个 Web App 已经不存在了"}}));
  EXPECT_EQ(changed_events(r), 0);

  // Down to three, then moves.
  for (int i = 3; i < 12; ++i) {
    r = d.call("webapp_delete", {{"id", ids[i]}});
    ASSERT_TRUE(r.ok()) << i;
    EXPECT_EQ(changed_events(r), 1);
  }
  r = d.call("webapp_delete", {{"id", ids[5]}});
  EXPECT_EQ(*r.error, Json({{"code", "not_found"}, {"message", "这个 Web App 已经不存在了"}}));
  // Already first, so the move succeeds but changes nothing and announces nothing.
  r = d.call("webapp_move", {{"id", ids[0]}, {"delta", -1}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(changed_events(r), 0);
  // The target 0 + 5 is held to the last index, 2, and the two entries swap places: [0, 1, 2]
  // becomes [2, 1, 0]. Shifting the others up would have given [1, 2, 0].
  r = d.call("webapp_move", {{"id", ids[0]}, {"delta", 5}});
  ASSERT_TRUE(r.ok());
  auto order = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& w : list) out.push_back(w["id"]);
    return out;
  };
  EXPECT_EQ(order(*r.value), (std::vector<std::string>{ids[2], ids[1], ids[0]}));
  EXPECT_EQ(changed_events(r), 1);
  r = d.call("webapp_move", {{"id", ids[0]}, {"delta", 1}});
  EXPECT_EQ(changed_events(r), 0);
  // Added to index 2 this would overflow a 32-bit int; it must still count as a move past the end.
  r = d.call("webapp_move", {{"id", ids[0]}, {"delta", 2147483647}});
  EXPECT_EQ(changed_events(r), 0);
  r = d.call("webapp_move", {{"id", "nope"}, {"delta", 1}});
  EXPECT_EQ((*r.error)["code"], "not_found");

  // The list is in settings.json and survives a restart.
  EXPECT_EQ(d.finish(), 0);
  // Started only after the first driver has ended, so the order can only come from what was saved
  // in the folder.
  CmdDriver again(ZQ_TORVANEL_CMD, dir.path());
  r = again.call("webapp_list");
  EXPECT_EQ(order(*r.value), (std::vector<std::string>{ids[2], ids[1], ids[0]}));
}

TEST(WebAppList, WindowCommandsWithoutAWindow) {
  TempDir dir;
  CmdDriver d(ZQ_TORVANEL_CMD, dir.path());
  auto added = d.call("webapp_save", save_args(nullptr, "", "a.example"));
  const std::string id = (*added.value)[0]["id"];
  auto r = d.call("webapp_open", {{"id", id}});  // no vault counts as locked
  EXPECT_EQ(*r.error, Json({{"code", "locked"}, {"message", "保险库已锁定，先解锁再打开 Web App"}}));
  r = d.call("webapp_activate", {{"id", id}});
  EXPECT_EQ((*r.error)["code"], "locked");
  // The call succeeds with a JSON null as its value, which differs from having no value at all.
  EXPECT_EQ(*d.call("webapp_active").value, nullptr);
  EXPECT_EQ(*d.call("webapp_url").value, nullptr);
  r = d.call("webapp_external");
  EXPECT_EQ(*r.error, Json({{"code", "not_found"}, {"message", "还没有打开 Web App"}}));
  EXPECT_TRUE(r.opened.empty());
  for (const char* c : {"webapp_reload", "webapp_back", "webapp_forward", "webapp_hide"})
    EXPECT_EQ(*d.call(c).value, nullptr) << c;
  r = d.call("webapp_manager");
  ASSERT_TRUE(r.ok());
  const auto events = r.own_events();
  ASSERT_EQ(events.size(), 1u);
  // The navigate event is sent to "main" even though no window exists to receive it.
  EXPECT_EQ(events[0], Json({{"event", "navigate"}, {"payload", "webapps"}, {"window", "main"}}));
}

// Changes that overlap in time all land: adds racing deletes never bring a
// deleted entry back or drop an added one.
TEST(WebAppList, OverlappingChangesAreNotLost) {
  // Works on the functions directly, in one process, so that two threads can really change the
  // same list at once.
  AppFixture f;
  std::vector<std::string> doomed;
  // Six old entries plus six new ones make exactly 12, so no interleaving of the threads can run
  // into the limit.
  for (int i = 0; i < 6; ++i) {
    auto r = webapp::save(f.app, std::nullopt, "", "old" + std::to_string(i) + ".example");
    ASSERT_TRUE(r);
    doomed.push_back(r->back().id);
  }
  std::thread adder([&] {
    // A failed ASSERT here leaves only the lambda, so the test still reaches both joins.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(webapp::save(f.app, std::nullopt, "", "new" + std::to_string(i) + ".example"));
  });
  std::thread remover([&] {
    for (const auto& id : doomed) ASSERT_TRUE(webapp::remove(f.app, id));
  });
  adder.join();
  remover.join();
  auto list = settings_snapshot(*f.state).web_apps;
  ASSERT_EQ(list.size(), 6u);
  for (const auto& w : list) EXPECT_TRUE(w.url.starts_with("https://new")) << w.url;
  // The file must match the list in memory, so a save that wrote an older list last would be
  // caught here.
  EXPECT_EQ(settings::load(f.dir.path()).web_apps, list);
}

}  // namespace
}  // namespace zq::app::test
