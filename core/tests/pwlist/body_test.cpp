/*
 * Checks the password-list functions, which read and edit a JSON body in place. Descriptive fields
 * sit in the "entries" array, while current and former passwords sit in two separate objects keyed
 * by entry id, so many checks confirm that an edit keeps these parts in step. A test typically
 * builds a small body, applies edits with explicit times, and reads the result back through the
 * helpers or straight from the JSON. Because the caller passes the time, the expected time stamps
 * are exact numbers.
 */
#include <zq/core/password_list.hpp>

#include <gtest/gtest.h>

namespace pl = zq::password_list;
using Json = pl::Json;

namespace {

// Each id doubles as the title, and no password or history object is made, so a test can see when
// an edit first creates one. Repeated ids are kept, which the delete test relies on.
Json list_with(std::initializer_list<const char*> ids) {
  Json body = {{"format", "password_list"}, {"title", "T"}, {"entries", Json::array()}};
  for (const char* id : ids) body["entries"].push_back({{"id", id}, {"title", id}});
  return body;
}

std::vector<std::string> ids_of(const Json& body) {
  std::vector<std::string> ids;
  // An entry without an id gives the empty text. The entries must be objects, because value()
  // throws on other JSON types.
  for (const auto& e : body["entries"]) ids.push_back(e.value("id", ""));
  return ids;
}

std::string pw(const Json& body, std::string_view id) {
  auto p = pl::password(body, id);
  // The marker keeps a missing password apart from a stored text in failure messages and
  // comparisons.
  return p ? std::string(p->view()) : std::string("<none>");
}

std::vector<std::string> history_values(const Json& body, std::string_view id) {
  std::vector<std::string> out;
  // Counts up from index 0, the newest record, until a lookup gives nothing. A record without a
  // readable value would therefore end the walk early, even with good records behind it.
  for (std::size_t i = 0;; ++i) {
    auto v = pl::history_password(body, id, i);
    if (!v) break;
    out.emplace_back(v->view());
  }
  return out;
}

}  // namespace

// The body must be an object whose "format" is exactly this text: another letter case, a number,
// or the same text in an array or on its own does not count.
TEST(PasswordListBody, RecognisesOnlyTheExactFormat) {
  EXPECT_TRUE(pl::is_password_list(Json{{"format", "password_list"}}));
  EXPECT_FALSE(pl::is_password_list(Json{{"format", "Password_List"}}));
  EXPECT_FALSE(pl::is_password_list(Json{{"format", 1}}));
  EXPECT_FALSE(pl::is_password_list(Json{{"body", "x"}}));
  EXPECT_FALSE(pl::is_password_list(Json::array({"password_list"})));
  EXPECT_FALSE(pl::is_password_list(Json("password_list")));
}

TEST(PasswordListBody, SaveEntryCreatesUpdatesAndRefusesUnknownIds) {
  // There is no "entries" array yet, so the first save has to create it. The title and the extra
  // key are there to show that unrelated data survives.
  Json body = {{"format", "password_list"}, {"title", "keep"}, {"extra", 7}};
  // The fields are id, title, user name, URL and notes. The middle three are trimmed at both ends,
  // but notes lose only trailing white space, so the two leading spaces stay.
  pl::EntryInput input{std::nullopt, "  Mail \t", " ann ", " https://Mail.example/x ",
                       "  first line\n\n  \n"};
  auto id = pl::save_entry(body, input, 1000);
  ASSERT_TRUE(id);
  // A UUID in text form has 32 hex digits and 4 hyphens. Index 14 is the first digit of the third
  // group, which carries the version.
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ((*id)[14], '7');  // UUID version 7
  const Json& e = body["entries"][0];
  EXPECT_EQ(e["title"], "Mail");
  EXPECT_EQ(e["username"], "ann");
  EXPECT_EQ(e["url"], "https://Mail.example/x");
  EXPECT_EQ(e["notes"], "  first line");
  EXPECT_EQ(e["updated_at"], 1000);
  // Saving an entry does not touch passwords: this time stamp and the "passwords" object first
  // appear when a password is set.
  EXPECT_FALSE(e.contains("password_changed_at"));
  EXPECT_FALSE(body.contains("passwords"));
  EXPECT_EQ(body["title"], "keep");
  EXPECT_EQ(body["extra"], 7);

  // The empty id makes a new entry, like a missing id.
  auto second = pl::save_entry(body, pl::EntryInput{std::string(), "B", "", "", ""}, 1100);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *id);
  EXPECT_EQ(body["entries"].size(), 2u);

  // Updating keeps position, id, password_changed_at and unknown keys; an
  // empty URL is stored as the empty text.
  ASSERT_TRUE(pl::set_password(body, *id, "pw", 1200));
  body["entries"][0]["custom"] = true;
  auto again = pl::save_entry(body, pl::EntryInput{*id, "Mail2", "ann", "", ""}, 1300);
  ASSERT_EQ(again, id);
  // Fetched afresh because adding the second entry may have moved the array's elements, which
  // would leave the earlier reference dangling.
  const Json& u = body["entries"][0];
  EXPECT_EQ(u["title"], "Mail2");
  EXPECT_EQ(u["url"], "");
  EXPECT_EQ(u["updated_at"], 1300);
  EXPECT_EQ(u["password_changed_at"], 1200);
  EXPECT_EQ(u["custom"], true);

  // An id no entry has: nothing is added.
  EXPECT_FALSE(pl::save_entry(body, pl::EntryInput{"nope", "X", "", "", ""}, 1400));
  EXPECT_EQ(body["entries"].size(), 2u);
}

// Both characters take more than one byte in UTF-8, so trimming ASCII white space alone would
// leave them in the title.
TEST(PasswordListBody, SaveEntryTrimsUnicodeWhiteSpace) {
  Json body = Json::object();
  // U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE are white space.
  auto id = pl::save_entry(body, pl::EntryInput{std::nullopt, "\u3000邮箱\u00a0", "", "", ""}, 1);
  ASSERT_TRUE(id);
  EXPECT_EQ(body["entries"][0]["title"], "邮箱");
}

TEST(PasswordListBody, SetPasswordKeepsFiveNewestHistoryRecords) {
  Json body = list_with({"a"});
  for (int i = 1; i <= 7; ++i) {
    ASSERT_TRUE(pl::set_password(body, "a", "p" + std::to_string(i), 100 + i));
  }
  EXPECT_EQ(pw(body, "a"), "p7");
  // Seven calls replace six passwords, p1 to p6. With room for five records the oldest, p1, falls
  // out.
  EXPECT_EQ(history_values(body, "a"), (std::vector<std::string>{"p6", "p5", "p4", "p3", "p2"}));
  auto rows = pl::history(body, "a");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].index, 0u);
  EXPECT_EQ(rows[0].changed_at, 107);  // replaced at the time of the seventh call
  // The last row is p2, which the third call replaced at time 103.
  EXPECT_EQ(rows[4].changed_at, 103);
}

TEST(PasswordListBody, SetPasswordEdgeCases) {
  Json body = list_with({"a"});
  // The first password records no history and creates no history object.
  ASSERT_TRUE(pl::set_password(body, "a", "one", 10));
  EXPECT_FALSE(body.contains("password_history"));

  // The same password again: no record, but both times move.
  ASSERT_TRUE(pl::set_password(body, "a", "one", 20));
  EXPECT_FALSE(body.contains("password_history"));
  EXPECT_EQ(body["entries"][0]["updated_at"], 20);
  EXPECT_EQ(body["entries"][0]["password_changed_at"], 20);

  // Clearing removes the password and records the old one.
  ASSERT_TRUE(pl::set_password(body, "a", "", 30));
  EXPECT_FALSE(pl::password(body, "a"));
  // Clearing erases the key; it does not store an empty text.
  EXPECT_FALSE(body["passwords"].contains("a"));
  EXPECT_TRUE(pl::with_password(body).empty());
  EXPECT_EQ(history_values(body, "a"), std::vector<std::string>{"one"});

  // Unknown entry or empty list.
  EXPECT_FALSE(pl::set_password(body, "zz", "x", 40));
  Json empty = Json::object();
  EXPECT_FALSE(pl::set_password(empty, "a", "x", 40));
}

TEST(PasswordListBody, RestoreHistory) {
  Json body = list_with({"a"});
  pl::set_password(body, "a", "h1", 1);
  pl::set_password(body, "a", "h0", 2);
  pl::set_password(body, "a", "c", 3);
  // Index 0 is the password replaced last, so h0 comes before h1 while "c" is current.
  ASSERT_EQ(history_values(body, "a"), (std::vector<std::string>{"h0", "h1"}));

  Json out_of_range = body;
  // Two records make 2 the first invalid index. Comparing the whole body shows that a refused
  // restore changes nothing, not even a time stamp.
  EXPECT_FALSE(pl::restore_history(out_of_range, "a", 2, 9));
  EXPECT_EQ(out_of_range, body);

  Json restored = body;
  ASSERT_TRUE(pl::restore_history(restored, "a", 1, 9));
  EXPECT_EQ(pw(restored, "a"), "h1");
  // The chosen record leaves the history as it becomes current, and the password it replaces goes
  // to the front: h0, h1 turns into c, h0.
  EXPECT_EQ(history_values(restored, "a"), (std::vector<std::string>{"c", "h0"}));

  // A record equal to the current password is removed and nothing added.
  Json same = list_with({"a"});
  pl::set_password(same, "a", "x", 1);
  pl::set_password(same, "a", "y", 2);
  // Added by hand behind "x", so index 1 holds the same text as the current password. Recording
  // the current one as usual would put "y" back into the history.
  same["password_history"]["a"].push_back({{"value", "y"}, {"changed_at", 0}});
  ASSERT_TRUE(pl::restore_history(same, "a", 1, 5));
  EXPECT_EQ(pw(same, "a"), "y");
  EXPECT_EQ(history_values(same, "a"), std::vector<std::string>{"x"});
}

TEST(PasswordListBody, MoveEntry) {
  struct Case {
    const char* id;
    std::size_t to;
    std::vector<std::string> want;
  };
  // The target is the position after the entry has been taken out: removing A leaves B, C, and
  // inserting at 1 gives B, A, C. A target past the end, such as 99, means the last place.
  const Case cases[] = {{"A", 1, {"B", "A", "C"}}, {"A", 99, {"B", "C", "A"}},
                        {"C", 0, {"C", "A", "B"}}, {"B", 1, {"A", "B", "C"}}};
  for (const auto& c : cases) {
    Json body = list_with({"A", "B", "C"});
    ASSERT_TRUE(pl::move_entry(body, c.id, c.to));
    EXPECT_EQ(ids_of(body), c.want) << c.id << " to " << c.to;
  }
  Json body = list_with({"A"});
  EXPECT_FALSE(pl::move_entry(body, "X", 0));
}

TEST(PasswordListBody, DeleteRemovesEveryEntryWithTheIdAndItsSecrets) {
  // Two entries share the id "A", and so share one password and one history. Setting the password
  // twice gives that id both kinds of secret to delete.
  Json body = list_with({"A", "B", "A"});
  pl::set_password(body, "A", "one", 1);
  pl::set_password(body, "A", "two", 2);
  pl::set_password(body, "B", "b", 2);
  ASSERT_TRUE(pl::delete_entry(body, "A"));
  EXPECT_EQ(ids_of(body), std::vector<std::string>{"B"});
  EXPECT_FALSE(body["passwords"].contains("A"));
  EXPECT_FALSE(body["password_history"].contains("A"));
  EXPECT_EQ(pw(body, "B"), "b");
  EXPECT_FALSE(pl::delete_entry(body, "A"));
}

TEST(PasswordListBody, TolerantReading) {
  Json body = {{"format", "password_list"},
               {"entries", {{{"id", 5}}, "junk", {{"id", "x"}, {"title", 3}}}},
               {"passwords", {{"x", "pw"}, {"y", ""}, {"z", 9}, {"w", "w"}}},
               {"password_history",
                {{"x",
                  {{{"value", "old"}, {"changed_at", 1.5}},
                   {{"changed_at", 42}},
                   "junk",
                   {{"changed_at", 18446744073709551615ull}},
                   {{"changed_at", -7}}}}}}};
  EXPECT_TRUE(pl::has_entry(body, "x"));
  EXPECT_TRUE(pl::has_entry(body, ""));  // entries without a text id
  // The empty text and the number are left out, while "w" counts although no entry has that id.
  // The result is sorted, not in the order written.
  EXPECT_EQ(pl::with_password(body), (std::vector<std::string>{"w", "x"}));
  auto rows = pl::history(body, "x");
  // Damaged records still take up a row, so a row's index stays the one that history_password
  // accepts.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].changed_at, 0);  // fractional
  EXPECT_EQ(rows[1].changed_at, 42);
  EXPECT_EQ(rows[2].changed_at, 0);  // not a record
  EXPECT_EQ(rows[3].changed_at, 0);  // out of range
  EXPECT_EQ(rows[4].changed_at, -7);
  EXPECT_FALSE(pl::history_password(body, "x", 1));  // no value
  EXPECT_TRUE(pl::history("junk body", "x").empty());

  auto accounts = pl::accounts(body);
  // The numeric id and the plain text are passed over. The remaining entry keeps its place, with
  // its numeric title read as empty.
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].id, "x");
  EXPECT_EQ(accounts[0].title, "");
}

TEST(PasswordListBody, RepairsBodiesOfTheWrongShape) {
  Json body = "not an object";
  auto id = pl::save_entry(body, pl::EntryInput{std::nullopt, "A", "", "", ""}, 1);
  ASSERT_TRUE(id);
  ASSERT_TRUE(body.is_object());
  Json bad = {{"entries", {{{"id", "a"}}}}, {"passwords", "oops"}, {"password_history", 3}};
  ASSERT_TRUE(pl::set_password(bad, "a", "x", 1));
  EXPECT_EQ(pw(bad, "a"), "x");
  // This is the first call with an old password to record, so it is the one that needs
  // "password_history" to be a proper object in place of the number 3.
  ASSERT_TRUE(pl::set_password(bad, "a", "y", 2));
  EXPECT_EQ(history_values(bad, "a"), std::vector<std::string>{"x"});
}

TEST(PasswordListBody, AccountsAndSubtitles) {
  // The arguments run title, host, user, but the summary stores the user before the host, so the
  // last two change places.
  auto acc = [](std::string title, std::string host, std::string user) {
    return pl::AccountSummary{"id", std::move(title), std::move(user), std::move(host)};
  };
  struct Case {
    std::vector<pl::AccountSummary> accounts;
    std::string want;
  };
  // An account is named by its title, else its host, else its user name. Five titled accounts show
  // three names and then "等". Four accounts with one name still get "等", and with no names at all
  // the separator goes too.
  const Case cases[] = {
      {{}, ""},
      {{acc("Mail", "", "")}, "1 个账号 · Mail"},
      {{acc("A", "", ""), acc("", "b.example", "bob"), acc("", "", "carol")},
       "3 个账号 · A、b.example、carol"},
      {{acc("a", "", ""), acc("b", "", ""), acc("c", "", ""), acc("d", "", ""), acc("e", "", "")},
       "5 个账号 · a、b、c等"},
      {{acc("", "", ""), acc("L", "", ""), acc("", "", ""), acc("", "", "")}, "4 个账号 · L等"},
      {{acc("", "", ""), acc("", "", "")}, "2 个账号"},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::subtitle(c.accounts), c.want);

  Json body = {{"format", "password_list"},
               {"entries",
                {{{"id", "1"}, {"title", "Git"}, {"username", "me"}, {"url", "https://GIT.example/a"}},
                 {{"title", "no id"}},
                 {{"id", ""}, {"title", "empty id"}}}}};
  auto accounts = pl::accounts(body);
  // An entry with a missing or empty id is not counted as an account.
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].host, "git.example");
  EXPECT_EQ(pl::subtitle(accounts), "1 个账号 · Git");
  // Compared as text, so the order of the keys is checked along with their values.
  EXPECT_EQ(pl::to_json(accounts[0]).dump(),
            R"({"id":"1","title":"Git","username":"me","host":"git.example"})");
  body["format"] = "plain";
  EXPECT_TRUE(pl::accounts(body).empty());
}

TEST(PasswordListBody, HostOf) {
  // The first row goes through the steps: dropping the scheme and the path leaves
  // deploy@BuildBox:2222, then the user part and the port go, and lower-casing gives buildbox. The
  // query must be cut before "@" is looked for, or the last row would give "b". Brackets protect
  // the colons of an IPv6 address, even when the closing one is missing, and a space inside the
  // host gives an empty result.
  const std::pair<const char*, const char*> cases[] = {
      {"ssh://deploy@BuildBox:2222/srv?x#top", "buildbox"},
      {"BuildBox/login", "buildbox"},
      {"mailto:ops@Relay", "relay"},
      {"MAILTO:ops@Relay", "relay"},  // not the lower-case scheme: the user part goes at "@"
      {"[2001:DB8::1]:8080", "2001:db8::1"},
      {"[fe80::1", "fe80::1"},
      {"a://b://c", "b"},
      {"ftp://", ""},
      {"ftp://my box/", ""},
      {"  ", ""},
      {"  https://ÄRGER.example  ", "ärger.example"},
      {"host?q=a@b", "host"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(pl::host_of(url), host) << url;
}

TEST(PasswordListBody, EntryInputFromJson) {
  // A null id counts as no id, unknown keys are ignored and missing texts are allowed. A known key
  // of the wrong type refuses the whole input.
  auto in = pl::entry_input_from_json(Json{{"id", nullptr}, {"title", "t"}, {"other", 1}});
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->id);
  EXPECT_EQ(in->title, "t");
  EXPECT_FALSE(pl::entry_input_from_json(Json{{"title", 3}}));
  EXPECT_FALSE(pl::entry_input_from_json(Json{{"id", 3}}));
  EXPECT_FALSE(pl::entry_input_from_json(Json::array()));
}
