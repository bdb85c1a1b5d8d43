// Password-list notes through the headless driver, as the pages call the
// commands: a real vault in a temporary folder, pasted text converted into
// accounts, their passwords set, copied, revealed and restored from history,
// and links handed to the desktop opener.

#include <algorithm>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"

namespace zq::app::test {
namespace {

using zq::test::CmdDriver;
using DJson = CmdDriver::Json;

std::vector<std::string> event_names(const CmdDriver::Reply& r) {
  std::vector<std::string> names;
  for (const auto& e : r.own_events()) names.push_back(e["event"].get<std::string>());
  return names;
}

const std::vector<std::string> kItemsChanged = {"items-changed"};
const std::vector<std::string> kNone = {};

struct NotesDriver : ::testing::Test {
  TempDir data;
  // These tests count events: the workers that announce on their own stay off.
  CmdDriver d{ZQ_TORVANEL_CMD, data.path(), std::nullopt, {"--cheap-kdf", "--no-file-hub", "--no-ssh-agent"}};

  void SetUp() override {
    auto r = d.call("create_vault", {{"password", "correct horse"}, {"withRecoveryCode", false}});
    ASSERT_TRUE(r.ok()) << r.error->dump();
  }

  // `call` that must succeed; its reply.
  CmdDriver::Reply ok(const std::string& cmd, const DJson& args) {
    auto r = d.call(cmd, args);
    EXPECT_TRUE(r.ok()) << cmd << ": " << (r.error ? r.error->dump() : "");
    return r;
  }
};

TEST_F(NotesDriver, PastedTextBecomesAccountsWithPasswordsAndHistory) {
  auto r = ok("create_item", {{"itemType", "note"},
                              {"data",
                               {{"title", "Accounts"},
                                {"format", "password_list"},
                                {"body", "Shop\n账号：ann\n密码：first\n\nMail\n"}}}});
  const std::string note = (*r.value)["id"];

  // The preview reads the text and changes nothing.
  r = ok("note_convert_preview", {{"id", note}});
  EXPECT_EQ(r.value->dump(),
            R"({"entries":[{"title":"Shop","username":"ann","password":"first","url":"","notes":""}],)"
            R"("skipped":["Mail"]})");
  EXPECT_EQ(event_names(r), kNone);

  // The reviewed rows come back with one blank row, which is dropped.
  DJson rows = (*r.value)["entries"];
  rows.push_back({{"title", " "}, {"url", "https://x.example"}});
  r = ok("note_convert", {{"id", note}, {"rows", rows}});
  EXPECT_EQ(*r.value, 1);
  EXPECT_EQ(event_names(r), kItemsChanged);
  r = ok("get_item", {{"id", note}});
  const DJson& body = (*r.value)["data"];
  EXPECT_EQ(body["format"], "password_list");
  ASSERT_EQ(body["entries"].size(), 1u);
  const std::string shop = body["entries"][0]["id"];
  EXPECT_EQ(body["entries"][0]["title"], "Shop");
  // The text is gone with the conversion.
  EXPECT_EQ(ok("note_convert_preview", {{"id", note}}).value->dump(), R"({"entries":[],"skipped":[]})");

  // A second account with a generated password.
  r = ok("note_entry_save", {{"id", note},
                             {"entry", {{"title", "Mail"}, {"username", "bob"}}},
                             {"password", {{"kind", "generate"}, {"length", 16}, {"symbols", false}}}});
  const std::string mail = r.value->get<std::string>();
  EXPECT_EQ(event_names(r), kItemsChanged);
  r = ok("note_entry_reveal", {{"id", note}, {"entryId", mail}});
  EXPECT_EQ(r.value->get<std::string>().size(), 16u);
  EXPECT_EQ(event_names(r), kNone);
  std::vector<std::string> both = {shop, mail};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(*ok("note_entry_flags", {{"id", note}}).value, DJson(both));

  // A new password pushes the old one into the history.
  r = ok("note_entry_set_password", {{"id", note}, {"entryId", shop}, {"password", {{"kind", "manual"}, {"value", "second"}}}});
  EXPECT_EQ(event_names(r), kItemsChanged);
  r = ok("note_history_list", {{"id", note}, {"entryId", shop}});
  ASSERT_EQ(r.value->size(), 1u);
  EXPECT_EQ((*r.value)[0]["index"], 0);
  EXPECT_FALSE((*r.value)[0].contains("value"));

  // Copies reach the clipboard without touching the note.
  r = ok("note_history_copy", {{"id", note}, {"entryId", shop}, {"index", 0}});
  EXPECT_EQ(r.clipboard, std::vector<std::string>{"first"});
  EXPECT_EQ(event_names(r), kNone);
  r = ok("note_entry_copy", {{"id", note}, {"entryId", shop}});
  EXPECT_EQ(r.clipboard, std::vector<std::string>{"second"});
  EXPECT_EQ(event_names(r), kNone);

  r = ok("note_history_restore", {{"id", note}, {"entryId", shop}, {"index", 0}});
  EXPECT_EQ(event_names(r), kItemsChanged);
  EXPECT_EQ(*ok("note_entry_reveal", {{"id", note}, {"entryId", shop}}).value, "first");
  EXPECT_EQ(*ok("note_history_reveal", {{"id", note}, {"entryId", shop}, {"index", 0}}).value, "second");

  // Order and removal.
  ok("note_entry_move", {{"id", note}, {"entryId", mail}, {"to", 0}});
  r = ok("get_item", {{"id", note}});
  EXPECT_EQ((*r.value)["data"]["entries"][0]["id"], mail);
  ok("note_entry_delete", {{"id", note}, {"entryId", mail}});
  r = d.call("note_entry_delete", {{"id", note}, {"entryId", mail}});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->dump(), R"({"code":"not_found","message":"账号不存在，可能已在其他设备上删除"})");
  EXPECT_EQ(event_names(r), kNone);

  // The item list shows the remaining account.
  r = ok("list_items", DJson::object());
  ASSERT_EQ(r.value->size(), 1u);
  EXPECT_EQ((*r.value)[0]["subtitle"], "1 个账号 · Shop");

  // Locked, the notes are out of reach.
  ok("lock", DJson::object());
  r = d.call("note_entry_flags", {{"id", note}});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->dump(), R"({"code":"locked","message":"保险库已锁定"})");
}

TEST_F(NotesDriver, LinksGoToTheDesktopOpener) {
  auto r = ok("note_open_entry_url", {{"url", " BuildBox/login "}});
  EXPECT_EQ(*r.value, nullptr);
  ASSERT_EQ(r.opened.size(), 1u);
  EXPECT_EQ(r.opened[0]["url"], "http://BuildBox/login");
  r = ok("note_open_link", {{"url", "MailTo:ops@relay.example"}});
  ASSERT_EQ(r.opened.size(), 1u);
  EXPECT_EQ(r.opened[0]["url"], "MailTo:ops@relay.example");

  for (const char* url : {"javascript:alert(1)", "https://a b", "file:///etc/passwd"}) {
    r = d.call("note_open_link", {{"url", url}});
    ASSERT_TRUE(r.error) << url;
    EXPECT_EQ((*r.error)["code"], "bad_request") << url;
    EXPECT_TRUE(r.opened.empty()) << url;
  }
  r = d.call("note_open_entry_url", {{"url", "ftp://x"}});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->dump(), R"({"code":"bad_request","message":"只能打开网页和邮件链接"})");
  EXPECT_TRUE(r.opened.empty());
}

}  // namespace
}  // namespace zq::app::test
