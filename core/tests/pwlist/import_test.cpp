/*
 * Checks the import of converted rows into a password-list body. Each row becomes a new entry at
 * the end of the list, its password is filed under the new id, and the free text under "body" is
 * removed. The tests run one import on a prepared body, then inspect the JSON and, where there are
 * rows, the row objects too, because import also changes those.
 */
#include <zq/core/password_list.hpp>

#include <gtest/gtest.h>

namespace import_test {

namespace pl = zq::password_list;
using Json = pl::Json;

namespace {

// Wraps the password in SecretText, whose empty() later shows whether import wiped it.
pl::ConvertPair pair(std::optional<std::string> id, std::string title, std::string username,
                     std::string url, std::string notes, std::string_view password) {
  return pl::ConvertPair{pl::EntryInput{std::move(id), std::move(title), std::move(username),
                                        std::move(url), std::move(notes)},
                         pl::SecretText::from_string(password)};
}

std::string pw(const Json& body, std::string_view id) {
  auto p = pl::password(body, id);
  return p ? std::string(p->view()) : std::string("<none>");
}

TEST(PasswordListImport, AppendsNewEntriesWithPasswordsAndDropsTheText) {
  Json body = {{"format", "password_list"},
               {"title", "Keep"},
               {"body", "Shop\n账号：ann\n密码：pw"},
               {"entries", Json::array({{{"id", "old"}, {"title", "Old"}, {"updated_at", 1}}})},
               {"passwords", {{"old", "p0"}}}};
  std::vector<pl::ConvertPair> pairs;
  // Names the id of an existing entry, which must not turn the row into an update. The spaces show
  // that the texts are trimmed while the password is kept exactly.
  pairs.push_back(pair("old", " Shop ", " ann ", " https://shop.example ", "n  ", "  pw  "));
  pairs.push_back(pair(std::nullopt, "Mail", "bob", "", "", ""));
  pairs.push_back(pair(std::nullopt, "Bank", "", "", "", "secret"));

  // The count is of entries added, so the row without a password is included.
  EXPECT_EQ(pl::import(body, pairs, 5000), 3u);

  EXPECT_FALSE(body.contains("body"));
  EXPECT_EQ(body["format"], "password_list");
  EXPECT_EQ(body["title"], "Keep");
  const Json& entries = body["entries"];
  ASSERT_EQ(entries.size(), 4u);
  // The existing entry is untouched although a row named its id.
  EXPECT_EQ(entries[0], (Json{{"id", "old"}, {"title", "Old"}, {"updated_at", 1}}));
  EXPECT_EQ(pw(body, "old"), "p0");

  const Json& shop = entries[1];
  EXPECT_NE(shop["id"], "old");
  EXPECT_EQ(shop["title"], "Shop");
  EXPECT_EQ(shop["username"], "ann");
  EXPECT_EQ(shop["url"], "https://shop.example");
  EXPECT_EQ(shop["notes"], "n");
  EXPECT_EQ(shop["updated_at"], 5000);
  EXPECT_EQ(shop["password_changed_at"], 5000);
  EXPECT_EQ(body["passwords"][shop["id"].get<std::string>()], "  pw  ");  // as written

  const Json& mail = entries[2];
  EXPECT_FALSE(mail.contains("password_changed_at"));
  EXPECT_FALSE(body["passwords"].contains(mail["id"].get<std::string>()));
  EXPECT_EQ(entries[3]["password_changed_at"], 5000);
  // The old password plus those of Shop and Bank; Mail had none to store.
  EXPECT_EQ(body["passwords"].size(), 3u);
  // New entries replace no password, so there is nothing to record.
  EXPECT_FALSE(body.contains("password_history"));

  // Passwords are wiped once used.
  for (const auto& p : pairs) EXPECT_TRUE(p.password.empty());
}

TEST(PasswordListImport, NoRowsStillDropsTheTextAndRepairsTheBody) {
  Json body = {{"format", "password_list"}, {"body", "x"}, {"entries", Json::array({{{"id", "a"}}})}};
  EXPECT_EQ(pl::import(body, {}, 1), 0u);
  // With no rows just the free text goes: no time stamp is added to the entry and no "passwords"
  // object appears.
  EXPECT_EQ(body, (Json{{"format", "password_list"}, {"entries", Json::array({{{"id", "a"}}})}}));

  Json not_object = Json::array();
  EXPECT_EQ(pl::import(not_object, {}, 1), 0u);
  // A body that is not an object is replaced by a new one holding only the format, without an
  // "entries" array.
  EXPECT_EQ(not_object, (Json{{"format", "password_list"}}));
}

}  // namespace

}  // namespace import_test
