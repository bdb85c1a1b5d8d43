#include <zq/gitops/status.hpp>

#include <gtest/gtest.h>

namespace zq::gitops::status {
namespace {

TEST(StatusParse, EmptyTextGivesTheEmptyStatus) {
  const RepoStatus s = parse("");
  EXPECT_EQ(s, RepoStatus{});
  EXPECT_EQ(to_json(s),
            R"({"branch":null,"oid":null,"upstream":null,"ahead":0,"behind":0,"staged":0,"modified":0,"conflicted":0,"untracked":0})");
}

TEST(StatusParse, Headers) {
  struct Case {
    std::string text;
    RepoStatus want;
  };
  const Case cases[] = {
      {"# branch.oid (initial)\n# branch.head main\n", {"main", std::nullopt, std::nullopt}},
      {"# branch.oid abc\n# branch.head (detached)\n", {std::nullopt, "abc", std::nullopt}},
      {"# branch.oid abc\n# branch.head dev\n# branch.upstream origin/dev\n# branch.ab +3 -1\n",
       {"dev", "abc", "origin/dev", 3, 1}},
      {"# branch.ab +x -1\n", {.behind = 1}},
      {"# branch.ab +4294967295 -4294967296\n", {.ahead = 4294967295u}},  // overflow counts as 0
      {"# branch.ab +2 \t -7 junk\n", {.ahead = 2, .behind = 7}},
      {"# branch.ab\t+2 -7\n", {}},  // the key ends at the first space
      {"# branch.head a\n# branch.head b\n# stash 3\n#branch.head c\n", {"b"}},  // last wins, others skipped
      {"# branch.oid abc\r\n# branch.head main\r\n", {"main", "abc"}},
      {"# branch.upstream\n", {.upstream = ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

TEST(StatusParse, EntriesCountByKindAndLetters) {
  const std::string text =
      "1 M. N... 100644 100644 100644 a b staged.txt\n"
      "1 .M N... 100644 100644 100644 a b modified.txt\n"
      "1 MM N... 100644 100644 100644 a b both.txt\n"
      "2 R. N... 100644 100644 100644 a b R100 new\told\n"
      "u UU N... 100644 100644 100644 100644 a b c conflict.txt\n"
      "? new file.txt\n"
      "! ignored.txt\n"
      "?\n"
      "12 M. weird\n"
      "1\n"
      "x garbage\n";
  const RepoStatus s = parse(text);
  EXPECT_EQ(s.staged, 3u);
  EXPECT_EQ(s.modified, 2u);
  EXPECT_EQ(s.conflicted, 1u);
  EXPECT_EQ(s.untracked, 2u);
  EXPECT_EQ(to_json(s),
            R"({"branch":null,"oid":null,"upstream":null,"ahead":0,"behind":0,"staged":3,"modified":2,"conflicted":1,"untracked":2})");
}

}  // namespace
}  // namespace zq::gitops::status
