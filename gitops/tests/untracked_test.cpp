// Work-tree candidates, git's ignore and tracking answers and the local
// exclude file, with the real git in temporary work trees.

#include <zq/gitops/untracked.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "test_support.hpp"

namespace zq::gitops::untracked {
namespace {

using testing::q;
using testing::read_file;
using testing::sh;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const std::vector<std::string> kDefault = {".env",  ".env.*", "*.pem", "*.key", "*.p12", "*.pfx",
                                           "config/master.key", "credentials.json"};

TEST(Untracked, MatchesAndGlob) {
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool want;
  };
  const std::vector<Case> cases = {
      {{".env", "config/master.key"}, "app/.env", true},
      {{".env", "config/master.key"}, ".env", true},
      {{".env", "config/master.key"}, "app/config/master.key", true},
      {{".env", "config/master.key"}, "config/master.key", true},
      {{".env", "config/master.key"}, "master.key", false},
      {{".env.*"}, ".env.local", true},
      {{".env.*"}, ".env.example", false},
      {{".env.*"}, ".env", false},
      {{"*"}, "x.sample", false},
      {{"*.pem"}, "certs/server.pem", true},
      {{"secrets/*"}, "a/secrets/x", true},
      {{"secrets/*"}, "secrets/x", true},
      {{"secrets/*"}, "secrets/sub/x", false},
      {{"/config/master.key"}, "x/config/master.key", true},
      {{"  ", "", "/"}, ".env", false},
      {{}, ".env", false},
      {{"a/b/c"}, "b/c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.patterns, c.path), c.want) << c.path;

  EXPECT_TRUE(glob("*", ""));
  EXPECT_FALSE(glob("*", "a/b"));
  EXPECT_TRUE(glob("a*b*c", "aXbYbc"));
  EXPECT_FALSE(glob("a*c", "ab/c"));
  EXPECT_TRUE(glob("??", "\xC3\xA9"));  // one character, two bytes
  EXPECT_FALSE(glob("?", "\xC3\xA9"));
  EXPECT_FALSE(glob("?", "/"));
  EXPECT_FALSE(glob("A", "a"));
  EXPECT_TRUE(glob("[a]", "[a]"));  // no bracket classes
  EXPECT_FALSE(glob("ab", "abc"));
}

TEST(Untracked, Parsers) {
  EXPECT_EQ(parse_lines("a\r\n\nb c\nd\r"), (std::vector<std::string>{"a", "b c", "d\r"}));
  EXPECT_EQ(parse_lines(""), std::vector<std::string>{});
  EXPECT_EQ(split_z(std::string("a\0\0b c\0", 7)), (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(exclude_line("a b#c!.env"), "/a b\\#c\\!.env");
  EXPECT_EQ(exclude_line("*?[\\"), "/\\*\\?\\[\\\\");
}

struct Tree : ::testing::Test {
  TempDir dir;
  fs::path work;
  void SetUp() override {
    testing::use_private_home();
    work = dir / "work";
    sh("git init -q " + q(work));
  }
  void file(const std::string& rel, const std::string& text = "S=1\n") { write_file(work / rel, text); }
};

TEST_F(Tree, CandidatesSkipTrackedNestedDeepAndSkippedFolders) {
  file(".env");
  file(".gitignore", ".env\n");
  file("app/.env.local");
  file("app/.env.example");
  file("tracked/.env");
  sh("git -C " + q(work) + " add -f tracked/.env .gitignore && git -C " + q(work) + " commit -q -m t");
  file("node_modules/x/.env");
  file("nested/.git/HEAD", "ref: refs/heads/main\n");
  file("nested/.env");
  file("a/b/c/d/e/f/g/.env");    // 8 components: found
  file("a/b/c/d/e/f/g/h/.env");  // 9: not
  file("certs/server.pem", std::string(1000, 'x'));
  fs::create_directory_symlink(work / "app", work / "link");

  auto found = find_candidates(work, kDefault);
  ASSERT_TRUE(found) << found.error().message();
  std::vector<Candidate> want = {
      {".env", 4, true},
      {"a/b/c/d/e/f/g/.env", 4, true},  // ".env" in .gitignore applies at any depth
      {"app/.env.local", 4, false},
      {"certs/server.pem", 1000, false},
  };
  std::vector<std::string> got;
  for (const auto& c : *found) got.push_back(c.path + " " + std::to_string(c.size) + (c.ignored ? " i" : ""));
  std::vector<std::string> expected;
  for (const auto& c : want) expected.push_back(c.path + " " + std::to_string(c.size) + (c.ignored ? " i" : ""));
  EXPECT_EQ(got, expected);
}

TEST_F(Tree, EntryCapKeepsOnlyTheFirstEntriesRead) {
  // Entries read before "inner": ".git" and "big" in the work tree, then the
  // 49988 files and "inner" of big = 49991. Of inner's 20 keys only 9 fit
  // under the cap of 50000, whatever order the folders list their entries in.
  const fs::path big = work / "big";
  fs::create_directories(big / "inner");
  for (int i = 0; i < 49988; ++i) std::ofstream(big / std::to_string(i));
  for (int i = 0; i < 20; ++i) std::ofstream(big / "inner" / (std::to_string(i) + ".key"));
  auto found = find_candidates(work, kDefault);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->size(), kMaxEntries - 49991);
}

TEST_F(Tree, IgnoredAndTrackedInChunks) {
  file(".gitignore", "*.key\n");
  std::vector<std::string> paths;
  for (int i = 0; i < 250; ++i) paths.push_back("k" + std::to_string(i) + ".key");
  paths.push_back("plain.txt");
  auto ignored = ignored_among(work, paths);
  ASSERT_TRUE(ignored) << ignored.error().message();
  EXPECT_EQ(ignored->size(), 250u);

  auto none = ignored_among(work, std::vector<std::string>{"plain.txt"});  // exit 1 = none
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  sh("git -C " + q(work) + " add .gitignore && git -C " + q(work) + " commit -q -m i");
  auto t = is_tracked(work, ".gitignore");
  ASSERT_TRUE(t);
  EXPECT_TRUE(*t);
  auto u = is_tracked(work, "k1.key");
  ASSERT_TRUE(u);
  EXPECT_FALSE(*u);
  EXPECT_FALSE(ignored_among(dir / "nowhere", std::vector<std::string>{"x"}));
}

TEST_F(Tree, ExcludeLocallyAppendsEscapedLineAndKeepsBytes) {
  const fs::path exclude = work / ".git/info/exclude";
  fs::remove_all(work / ".git/info");
  ASSERT_TRUE(exclude_locally(work, "a b#c!.env"));
  EXPECT_EQ(read_file(exclude), "/a b\\#c\\!.env\n");
  auto ig = is_ignored(work, "a b#c!.env");
  ASSERT_TRUE(ig);
  EXPECT_TRUE(*ig);

  // Already ignored: nothing written.
  ASSERT_TRUE(exclude_locally(work, "a b#c!.env"));
  EXPECT_EQ(read_file(exclude), "/a b\\#c\\!.env\n");

  // No final newline, bytes that are not UTF-8, mode kept.
  write_file(exclude, "# \xff\xfe raw\n/x");
  ::chmod(exclude.c_str(), 0640);
  ASSERT_TRUE(exclude_locally(work, ".env"));
  EXPECT_EQ(read_file(exclude), "# \xff\xfe raw\n/x\n/.env\n");
  struct stat st{};
  ASSERT_EQ(::stat(exclude.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A line break would add a rule of its own.
  EXPECT_FALSE(exclude_locally(work, "a\n!*"));
  EXPECT_EQ(read_file(exclude), "# \xff\xfe raw\n/x\n/.env\n");
  for (const auto& e : fs::directory_iterator(work / ".git/info"))
    EXPECT_EQ(e.path().filename(), "exclude");  // no temporary left
}

TEST_F(Tree, ExcludeLocallyNeverWritesThroughALink) {
  // A key outside the repository, and a link planted where git keeps the
  // exclude file or its folder: the key must be neither read nor replaced.
  const fs::path outside = dir / "outside";
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n";
  struct Case {
    const char* what;
    std::function<void()> plant;
    fs::path target;
  };
  const Case cases[] = {
      {"exclude file",
       [&] {
         fs::create_directories(work / ".git/info");
         fs::create_symlink(outside / "id_ed25519", work / ".git/info/exclude");
       },
       outside / "id_ed25519"},
      {"info folder", [&] { fs::create_directory_symlink(outside, work / ".git/info"); }, outside / "exclude"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work / ".git/info");
    fs::remove_all(outside);
    fs::create_directories(outside);
    write_file(c.target, key);
    c.plant();
    EXPECT_FALSE(exclude_locally(work, ".env"));
    EXPECT_EQ(read_file(c.target), key);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(c.target.filename() == "exclude" ? work / ".git/info"
                                                                                     : work / ".git/info/exclude")));
    for (const auto& e : fs::recursive_directory_iterator(work / ".git")) {
      if (!e.is_symlink() && e.is_regular_file()) {
        EXPECT_EQ(read_file(e.path()).find("secret"), std::string::npos) << e.path();
      }
    }
    for (const auto& e : fs::directory_iterator(outside)) EXPECT_EQ(e.path(), c.target);  // nothing new there
  }
}

}  // namespace
}  // namespace zq::gitops::untracked
