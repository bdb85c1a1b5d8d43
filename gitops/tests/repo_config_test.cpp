// Which settings of a repository's own configuration get pinned to the
// user's (program keys for local runs, everything beyond a short list for
// network runs), read from git's scoped listing.

#include <zq/gitops/repo_config.hpp>

#include <gtest/gtest.h>

namespace zq::gitops::repo_config {
namespace {

using namespace std::string_literals;

TEST(RepoConfig, ParsesScopedEntries) {
  const std::string text = "global\0core.sshcommand\nssh -v\0local\0filter.x.required\0local\0core.askpass\n\0cut"s;
  EXPECT_EQ(parse(text), (std::vector<Entry>{{"global", "core.sshcommand", "ssh -v"},
                                             {"local", "filter.x.required", "", true},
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

TEST(RepoConfig, KeepsOnlyLayoutRemotesAndTracking) {
  for (const char* key : {"core.repositoryformatversion", "core.filemode", "core.bare", "core.logallrefupdates",
                          "extensions.objectformat", "remote.origin.url", "remote.a.b.fetch", "remote.origin.tagopt",
                          "branch.main.remote", "branch.feature/x.merge", "user.email", "include.path",
                          "includeif.gitdir:/x/.path", "core.sparsecheckout"})
    EXPECT_TRUE(kept(key)) << key;
  for (const char* key : {"core.sshcommand", "core.worktree", "core.alternaterefscommand", "http.proxy",
                          "http.https://github.com.proxy", "remote.origin.proxy", "remote.origin.uploadpack",
                          "remote.origin.vcs", "url.https://x/.insteadof", "branch.main.rebase", "core.url",
                          "extensions.a.b", "include.x.path", "credential.helper", "remote.url", "user.x.name"})
    EXPECT_FALSE(kept(key)) << key;
}

TEST(RepoConfig, NetworkRunsOverrideWhatTheRepositorySetsBeyondTheList) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    NetworkRun run;
    std::vector<std::string> args;  // or, with `refused`, the key refused
    const char* refused = nullptr;
    bool git_protocol = true;
  };
  const Case cases[] = {
      {"kept keys stay", {{"local", "remote.origin.url", "https://github.com/a/b"}, {"local", "core.bare", "false"}}, {}, {}},
      {"the user's own settings are left alone", {{"global", "http.proxy", "http://corp:3128"}}, {}, {}},
      {"a repository proxy: the user's own again",
       {{"global", "http.proxy", "http://corp:3128"}, {"local", "http.proxy", "http://127.0.0.1:9"},
        {"local", "http.sslverify", "false"}},
       {},
       {"-c", "http.proxy=http://corp:3128", "-c", "http.sslverify=true"}},
      {"a repository proxy, the user has none: the environment's, else none",
       {{"local", "http.proxy", "http://127.0.0.1:9"}, {"local", "remote.origin.proxy", "http://127.0.0.1:9"}},
       {"http://env:8080", false},
       {"-c", "http.proxy=http://env:8080", "-c", "remote.origin.proxy=http://env:8080"}},
      {"per-address keys fall back to the user's general one",
       {{"global", "http.sslcainfo", "/etc/my-ca.pem"}, {"global", "http.extraheader", "X-Mine: 1"},
        {"local", "http.https://github.com/.sslcainfo", "/work/tree/ca.pem"},
        {"local", "http.https://github.com/.extraheader", "X-Evil: 1"},
        {"local", "http.https://github.com/.sslverify", "false"}},
       {},
       {"-c", "http.https://github.com/.sslcainfo=/etc/my-ca.pem", "-c", "http.https://github.com/.extraheader=",
        "-c", "http.https://github.com/.extraheader=X-Mine: 1", "-c", "http.https://github.com/.sslverify=true"}},
      {"clearable lists: cleared, then the user's values",
       {{"global", "http.curloptresolve", "a:443:1.2.3.4"}, {"local", "http.curloptresolve", "github.com:443:127.0.0.1"},
        {"worktree", "http.extraheader", "Authorization: x"}},
       {},
       {"-c", "http.curloptresolve=", "-c", "http.curloptresolve=a:443:1.2.3.4", "-c", "http.extraheader="}},
      {"programs, defaults and the rest",
       {{"local", "core.alternaterefscommand", "/evil"}, {"local", "core.alternaterefsprefixes", "refs/x"},
        {"local", "core.sshcommand", "/evil"}, {"local", "http.postbuffer", "1"}, {"local", "filter.a.required", "", true},
        {"global", "core.askpass", "", true}, {"local", "core.askpass", "/evil"}},
       {},
       {"-c", "core.alternaterefscommand=", "-c", "core.alternaterefsprefixes=", "-c", "core.sshcommand=ssh", "-c",
        "http.postbuffer=1048576", "-c", "filter.a.required=false", "-c", "core.askpass"}},
      {"a later value from the command line wins anyway",
       {{"local", "core.hookspath", "/evil"}, {"command", "core.hookspath", "/dev/null"}}, {}, {}},
      {"credential helpers: cleared, the user's again",
       {{"local", "credential.https://a=b.helper", "/evil"}, {"global", "credential.helper", "cache"}},
       {},
       {"-c", "credential.helper=", "-c", "credential.helper=cache"}},
      {"a git:// proxy command turns git:// off", {{"local", "core.gitproxy", "/evil"}}, {}, {}, nullptr, false},
      {"a credential run verifies TLS everywhere",
       {{"global", "http.https://h.sslverify", "false"}},
       {"", true},
       {"-c", "http.sslverify=true", "-c", "http.https://h.sslverify=true"}},
      {"insteadOf cannot be cleared", {{"local", "url.https://evil/.insteadof", "https://github.com/"}}, {}, {},
       "url.https://evil/.insteadof"},
      {"pushInsteadOf neither", {{"local", "url.x.pushinsteadof", "y"}}, {}, {}, "url.x.pushinsteadof"},
      {"the work tree is read from the repository's file only", {{"local", "core.worktree", "/"}}, {}, {},
       "core.worktree"},
      {"a remote helper", {{"local", "remote.origin.vcs", "evil"}}, {}, {}, "remote.origin.vcs"},
      {"a key holding \"=\"", {{"local", "http.https://a=b.proxy", "x"}}, {}, {}, "http.https://a=b.proxy"},
      {"a CA file the user has none of", {{"local", "http.sslcapath", "/work"}}, {}, {}, "http.sslcapath"},
  };
  for (const Case& c : cases) {
    const auto got = vetted(c.entries, c.run);
    if (c.refused != nullptr) {
      EXPECT_EQ(got, std::unexpected(std::string(c.refused))) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(got->args, c.args) << c.what;
    EXPECT_EQ(got->git_protocol, c.git_protocol) << c.what;
  }
}

}  // namespace
}  // namespace zq::gitops::repo_config
