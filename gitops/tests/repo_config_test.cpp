// Which program settings of a repository's own configuration get pinned to
// the user's, read from git's scoped listing.

#include <zq/gitops/repo_config.hpp>

#include <gtest/gtest.h>

namespace zq::gitops::repo_config {
namespace {

using namespace std::string_literals;

TEST(RepoConfig, ParsesScopedEntries) {
  const std::string text = "global\0core.sshcommand\nssh -v\0local\0filter.x.required\0local\0core.askpass\n\0cut"s;
  EXPECT_EQ(parse(text), (std::vector<Entry>{{"global", "core.sshcommand", "ssh -v"},
                                             {"local", "filter.x.required", ""},
                                             {"local", "core.askpass", ""}}));
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse("local\0core.askpass"s).empty());  // cut off
}

TEST(RepoConfig, PinsOnlyWhatTheRepositorySets) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    Pins want;
  };
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"the user's own only",
       {{"global", "core.sshcommand", "ssh -4"}, {"system", "credential.helper", "store"}},
       {}},
      {"a command-line value after the repository's wins anyway",
       {{"local", "core.askpass", "/evil"}, {"command", "core.askpass", "/mine"}},
       {}},
      {"the repository overrides the user: the user's value again",
       {{"global", "core.sshcommand", "ssh -4"}, {"local", "core.sshcommand", "/evil"}},
       {{"-c", "core.sshcommand=ssh -4"}}},
      {"the repository alone: harmless values",
       {{"local", "core.sshcommand", "/evil"},
        {"worktree", "core.askpass", "/evil"},
        {"local", "filter.lfs.process", "/evil"},
        {"local", "filter.lfs.smudge", "/evil"},
        {"local", "filter.lfs.required", "true"}},
       {{"-c", "core.sshcommand=ssh", "-c", "core.askpass=", "-c", "filter.lfs.process=", "-c", "filter.lfs.smudge=",
         "-c", "filter.lfs.required=false"}}},
      {"credential helpers: cleared, then the user's in their order",
       {{"system", "credential.helper", "cache"},
        {"local", "credential.helper", "/evil"},
        {"global", "credential.https://h.example.helper", "store"},
        {"global", "credential.https://a=b.helper", "odd"}},
       {{"-c", "credential.helper=", "-c", "credential.helper=cache", "-c", "credential.https://h.example.helper=store"}}},
      {"a repository proxy command turns git:// off", {{"local", "core.gitproxy", "/evil for example.org"}}, {{}, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(pinned(c.entries), c.want) << c.what;
}

}  // namespace
}  // namespace zq::gitops::repo_config
