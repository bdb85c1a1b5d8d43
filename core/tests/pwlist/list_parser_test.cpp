/*
 * Checks the parser that turns free text into accounts and a list of skipped lines. A table of
 * whole texts goes through parse_text, and its results are flattened into plain strings so that
 * they compare and print easily. The later tests call the smaller functions directly, covering
 * decoration, cells, addresses, labels, field setting and title-colon lines. They pin down edge
 * cases that the whole-text table touches only in passing.
 */
#include <zq/core/list_parser.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace pl = zq::password_list;
using pl::Field;

namespace {

// A parsed account in plain texts, for readable expectations.
struct Row {
  // Table rows often give only the first three texts. The other members are then empty, and since
  // the comparison covers all five, such a row also asserts that no URL or notes were found.
  std::string title, username, password, url, notes;
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this function through the namespace of Row, so it must stay in the same one.
// Without it a failure would print the raw bytes of the object.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.title << " | " << r.username << " | " << r.password << " | " << r.url << " | "
      << r.notes << "}";
}

// One input text with the accounts and the skipped lines expected from it, both in order of
// appearance.
struct Case {
  const char* name;
  std::string text;
  std::vector<Row> entries;
  std::vector<std::string> skipped;
};

std::vector<Row> rows_of(const pl::ParsedList& list) {
  std::vector<Row> rows;
  // The password is copied out of its secret holder into an ordinary string, so that it can be
  // compared and shown like the other fields.
  for (const auto& e : list.entries)
    rows.push_back({e.title, e.username, std::string(e.password.view()), e.url, e.notes});
  return rows;
}

std::vector<std::string> skipped_of(const pl::ParsedList& list) {
  std::vector<std::string> out;
  // Builds an owned string from each view, so the result does not depend on the parsed list
  // staying alive.
  for (const auto& s : list.skipped) out.emplace_back(s.view());
  return out;
}

// The table is a local static, built on the first call and kept until the program ends, so the
// returned reference stays valid.
const std::vector<Case>& cases() {
  // Some results follow from a fallback. "bob p2 My Shop" has four cells against a header of
  // three, so it is read as a plain spaced line: the last two cells are user name and password,
  // the rest is the title. After the blank line the carol row no longer has a header, so its cells
  // are taken as title, user name and password. In "| 名称 | 密码 |" only one label is not a title,
  // too few for a header, so the row itself becomes an account.
  static const std::vector<Case> all = {
      {"empty text", "", {}, {}},
      {"blank lines only", "\n  \n\t\r\n\u3000\n", {}, {}},
      {"title line then labelled lines",
       "Shop\n账号：alice\n密码：s3cret",
       {{"Shop", "alice", "s3cret"}},
       {}},
      {"a lone title after a blank line is skipped",
       "Shop\n账号：alice\n密码：s3cret\n\nMail\n",
       {{"Shop", "alice", "s3cret"}},
       {"Mail"}},
      {"carriage returns go with the line feed",
       "Shop\r\n账号: alice\r\n密码: s3cret\r\n\r\n  Mail \r\n",
       {{"Shop", "alice", "s3cret"}},
       {"Mail"}},
      {"two labels on one line", "账号: alice 密码: s3cret", {{"alice", "alice", "s3cret"}}, {}},
      {"comma after a value is dropped",
       "Email: alice, Pwd: s3cret",
       {{"alice", "alice", "s3cret"}},
       {}},
      {"text before the first label is the title",
       "Shop 账号: alice 密码: s3cret",
       {{"Shop", "alice", "s3cret"}},
       {}},
      {"bar after the title prefix is dropped",
       "Shop | 账号: alice 密码: s3cret",
       {{"Shop", "alice", "s3cret"}},
       {}},
      {"user name label holding user / password",
       "登录名: alice / s3cret",
       {{"alice", "alice", "s3cret"}},
       {}},
      {"user / password split only without a password label",
       "用户名: alice / extra 密码: s3cret",
       {{"alice / extra", "alice / extra", "s3cret"}},
       {}},
      {"a repeated field begins the next account",
       "账号: alice\n密码: p1\n账号: bob\n密码: p2",
       {{"alice", "alice", "p1"}, {"bob", "bob", "p2"}},
       {}},
      {"a repeated title on one line begins the next account",
       "名称: Shop 账号: alice 密码: p1 名称: Mail 账号: bob 密码: p2",
       {{"Shop", "alice", "p1"}, {"Mail", "bob", "p2"}},
       {}},
      {"a title line after a filled account begins the next",
       "账号: alice\n密码: p1\nMail\n账号: bob\n密码: p2",
       {{"alice", "alice", "p1"}, {"Mail", "bob", "p2"}},
       {}},
      {"a prefix after a filled account begins the next",
       "Shop 账号: alice 密码: p1\nMail 账号: bob 密码: p2",
       {{"Shop", "alice", "p1"}, {"Mail", "bob", "p2"}},
       {}},
      {"notes gather on new lines and never split an account",
       "Shop\n账号: alice\n备注: one\n密码: p1\n备注: two",
       {{"Shop", "alice", "p1", "", "one\ntwo"}},
       {}},
      {"markdown table: rule lines keep the header, a blank line ends it",
       "| 账号 | 密码 | 站点 |\n|---|:---:|---|\n| alice | p1 | Shop |\n+----+\n"
       "| bob | p2 | Mail |\n\n| carol | p3 | Bank |",
       {{"Shop", "alice", "p1"}, {"Mail", "bob", "p2"}, {"carol", "p3", "Bank"}},
       {}},
      {"mapped row: extra cells and missing cells are ignored",
       "站点\t账号\t密码\t备注\nShop\talice\nMail\tbob\tp2\tn\tmore",
       {{"Shop", "alice", ""}, {"Mail", "bob", "p2", "", "n"}},
       {}},
      {"spaced row fits the header only with the same number of cells",
       "账号 密码 站点\nalice p1 Shop\nbob p2 My Shop",
       {{"Shop", "alice", "p1"}, {"bob p2", "My", "Shop"}},
       {}},
      {"a mapped row without user name and password leaves no trace",
       "| 站点 | 账号 | 密码 | 备注 |\n| Shop | | | note |",
       {},
       {}},
      {"one label other than title is no header",
       "| 名称 | 密码 |",
       {{"名称", "", "密码"}},
       {}},
      {"a cell that is no label makes no header",
       "网站\t账号\t密码",
       {{"网站", "账号", "密码"}},
       {}},
      {"title-colon with user / password", "Shop: alice / s3cret", {{"Shop", "alice", "s3cret"}}, {}},
      {"title-colon after a fullwidth colon", "Shop：alice s3cret", {{"Shop", "alice", "s3cret"}}, {}},
      {"title-colon with a password only", "My Bank: s3cret", {{"My Bank", "", "s3cret"}}, {}},
      {"title-colon with a single slash", "Shop: alice/s3cret", {{"Shop", "alice", "s3cret"}}, {}},
      {"title-colon joins the password cells",
       "Shop: alice s3cret more",
       {{"Shop", "alice", "s3cret more"}},
       {}},
      {"title-colon takes the address out",
       "Shop: https://h.example alice s3cret",
       {{"Shop", "alice", "s3cret", "https://h.example"}},
       {}},
      {"title label before user / password only sets the title",
       "Site: alice / s3cret",
       {},
       {"Site: alice / s3cret"}},
      {"an address colon makes no title-colon line",
       "https://h.example:8080 alice s3cret",
       {{"alice", "", "s3cret", "https://h.example:8080"}},
       {}},
      {"spaced cells: the last two are user name and password",
       "Big Shop alice s3cret",
       {{"Big Shop", "alice", "s3cret"}},
       {}},
      {"tabbed cells: title, user name, password, notes",
       "Shop\talice\ts3cret\tnote one\tnote two",
       {{"Shop", "alice", "s3cret", "", "note one note two"}},
       {}},
      {"two cells: title and password", "Shop\talice", {{"Shop", "", "alice"}}, {}},
      {"one cell beside an address gives nothing",
       "Shop  https://h.example",
       {},
       {}},
      {"a title-only account is skipped with its lines",
       "Shop\n网址：https://h.example\n\n",
       {},
       {"Shop", "网址：https://h.example"}},
      {"untitled account takes the address host",
       "账号: alice\n密码: s3cret\n网址: https://BuildBox/login",
       {{"buildbox", "alice", "s3cret", "https://BuildBox/login"}},
       {}},
      {"untitled account without address takes the user name",
       "账号: alice\n密码: s3cret",
       {{"alice", "alice", "s3cret"}},
       {}},
      {"decoration is stripped from lines",
       "### **Shop**\n- 12) 账号: alice\n* 密码: s3cret",
       {{"Shop", "alice", "s3cret"}},
       {}},
      {"a line of # is a blank line",
       "Shop\n账号: alice\n#\n密码: s3cret",
       {{"Shop", "alice", ""}, {"", "", "s3cret"}},
       {}},
      {"a spaced label is seen only by its last word",
       "user name: alice",
       {},
       {"user name: alice"}},
      {"lines that fit nothing are skipped in order",
       "Shop\nMail\n",
       {},
       {"Shop", "Mail"}},
  };
  return all;
}

}  // namespace

TEST(ListParser, ParsesTextTable) {
  for (const Case& c : cases()) {
    // Adds the row's name to any failure below, since the loop would otherwise not show which text
    // was parsed.
    SCOPED_TRACE(c.name);
    const pl::ParsedList got = pl::parse_text(c.text);
    EXPECT_EQ(rows_of(got), c.entries);
    // An empty skipped list does not mean that each line was used: a mapped row with neither user
    // name nor password, for example, disappears without being reported.
    EXPECT_EQ(skipped_of(got), c.skipped);
  }
}

TEST(ListParser, SendsFieldsInDeclaredOrder) {
  const auto j = pl::to_json(pl::parse_text("Shop: alice / s3cret\nleftover"));
  // Compared as text to pin the key order, which a comparison of JSON objects need not notice. The
  // second line is a lone title with no account to follow, so it ends up under "skipped".
  EXPECT_EQ(j.dump(),
            R"({"entries":[{"title":"Shop","username":"alice","password":"s3cret","url":"",)"
            R"("notes":""}],"skipped":["leftover"]})");
  // Empty results are sent as empty arrays, so a reader finds both keys in either case.
  EXPECT_EQ(pl::to_json(pl::parse_text("")).dump(), R"({"entries":[],"skipped":[]})");
}

TEST(ListParser, StripsDecoration) {
  // Markers come off one after another: "- [x] 3. 【工作】" loses the bullet, the tick box, the number
  // and the brackets. A number followed by "." or ")" counts only with a space after it, so "1.5
  // kg" and "2)x" stay whole, while "、" and "）" need none. Four digits are too many for a list
  // number. Bold marks are removed as one outer pair, which is why "**a** and **b**" keeps its
  // inner ones.
  const std::pair<const char*, const char*> table[] = {
      {"### **Shop**", "Shop"},
      {"- [x] 3. 【工作】", "工作"},
      {"- [ ] todo", "todo"},
      {"- [X] task", "[X] task"},
      {"12) 账号: U", "账号: U"},
      {"3、first", "first"},
      {"7）第七", "第七"},
      {"1234. x", "1234. x"},
      {"1.5 kg", "1.5 kg"},
      {"2)x", "2)x"},
      {"42", "42"},
      {"• bullet", "bullet"},
      {"· dot", "dot"},
      {"+ plus", "plus"},
      {"\u3000 * item \t", "item"},
      {"#", ""},
      {"**", "**"},
      {"****", ""},
      {"[ x ]", "x"},
      {"【】", ""},
      {"**a** and **b**", "a** and **b"},
  };
  for (const auto& [in, want] : table) EXPECT_EQ(pl::strip_decoration(in), want) << in;
}

TEST(ListParser, SplitsCellsAtTheFirstSeparatorPresent) {
  struct SplitCase {
    const char* text;
    std::vector<std::string_view> cells;
    bool spaced;
  };
  // Separators are tried in the order bar, tab, comma, wide gap, single space, and the first kind
  // present is the only one used, so "x | y, z" keeps its comma. Bars, tabs and commas keep empty
  // cells between them, apart from the edges outside the outer bars, while a run of spaces is one
  // gap. The flag is true for single spaces and for a lone cell, the weakest evidence of columns.
  const SplitCase table[] = {
      {"a | b |", {"a", "b"}, false},
      {"|a||b|", {"a", "", "b"}, false},
      {"|", {}, false},
      {"x | y, z", {"x", "y, z"}, false},
      {"a\t\tb ", {"a", "", "b"}, false},
      {"a,，b", {"a", "", "b"}, false},
      {"a  b\u3000c", {"a", "b", "c"}, false},
      {"a   b", {"a", "b"}, false},
      {"a b", {"a", "b"}, true},
      {"single", {"single"}, true},
  };
  for (const auto& c : table) {
    // The cells are views, not copies, so the text they come from has to outlive the result.
    const pl::Cells got = pl::split_cells(c.text);
    EXPECT_EQ(got.cells, c.cells) << c.text;
    EXPECT_EQ(got.spaced, c.spaced) << c.text;
  }
}

TEST(ListParser, RecognisesAddresses) {
  for (const char* yes : {"HTTP://X", "https://x", "WwW.x", "1.2.3.4:22", "999.1.1.1/admin",
                          "10.0.0.1"})
    EXPECT_TRUE(pl::looks_like_url(yes)) << yes;
  // Near misses: too few or too many groups, an empty or four-digit group, another scheme, a
  // single slash after the colon, and "www" without its dot.
  for (const char* no : {"a.b", "1.2.3", "X", "", "1.2.3.4.5", "1234.1.1.1", "1..2.3", "1.2.3.",
                         "ftp://x", "http:/x", "wwwx"})
    EXPECT_FALSE(pl::looks_like_url(no)) << no;
}

TEST(ListParser, MatchesWholeLabelsAfterFullLowerCasing) {
  // The text is trimmed and lower-cased, then has to equal a label as a whole, so "password1" is
  // no match. White space inside is not collapsed, which is why "user  name" with two spaces
  // fails.
  const std::pair<const char*, std::optional<Field>> table[] = {
      {"E-Mail", Field::Username},
      {"USER NAME", Field::Username},
      {"登录密码", Field::Password},
      {" 密码 ", Field::Password},
      {"Password", Field::Password},
      {"Site", Field::Title},
      {"IP", Field::Url},
      {"备注", Field::Notes},
      {"LIN\u212A", Field::Url},  // KELVIN SIGN lower-cases to "k"
      {"\u0130D", std::nullopt},  // root locale: İ becomes "i" plus a dot, not "i"
      {"password1", std::nullopt},
      {"pw", std::nullopt},
      {"网站", std::nullopt},
      {"", std::nullopt},
      {"user  name", std::nullopt},
  };
  for (const auto& [text, want] : table) EXPECT_EQ(pl::label(text), want) << text;
}

TEST(ListParser, SetFieldReplacesTextsAndAppendsNotes) {
  pl::ParsedEntry e;
  pl::set_field(e, Field::Password, "  p1 ");
  EXPECT_EQ(e.password.view(), "p1");
  // A blank value still replaces the old one, so this clears the password.
  pl::set_field(e, Field::Password, " ");
  EXPECT_TRUE(e.password.empty());
  pl::set_field(e, Field::Title, " Shop ");
  pl::set_field(e, Field::Title, "");
  EXPECT_EQ(e.title, "");
  // The line break goes in only when notes already hold text. This empty note therefore leaves
  // nothing, "one" follows without a leading break, the next empty note gives "one\n", and "two"
  // completes "one\n\ntwo".
  pl::set_field(e, Field::Notes, "");
  pl::set_field(e, Field::Notes, " one ");
  pl::set_field(e, Field::Notes, "");
  pl::set_field(e, Field::Notes, "two");
  EXPECT_EQ(e.notes, "one\n\ntwo");
}

TEST(ListParser, TitleColonNeedsItsShape) {
  // An ASCII colon needs a space after it, and there must be text on both sides. A title that
  // contains a tab, is an address, or is empty once its decoration is gone does not count either.
  for (const char* no : {"Shop:alice", "Shop:", "  : alice", "a\tb: c", "1.2.3.4: root pw",
                         "#: x", "Shop:   ", "no colon here"})
    EXPECT_FALSE(pl::entry_from_title_colon(no).has_value()) << no;
  // A fullwidth colon needs no space after it. A single word on the right is taken as the
  // password, not as the user name.
  auto e = pl::entry_from_title_colon("Shop：alice");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->title, "Shop");
  EXPECT_EQ(e->password.view(), "alice");
  // A single slash inside an address is no user / password separator.
  e = pl::entry_from_title_colon("Shop: www.x/y");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->url, "www.x/y");
  EXPECT_TRUE(e->password.empty());
}
