/*
 * Pins down how a remote's address is split into host and path, compared, scoped for stored
 * credentials and redacted, and how names become folders under a root. The tests hold no shared
 * state and mostly run tables of inputs with their exact results. EXPECT checks let the remaining
 * rows run after a mismatch, and the table loops print the input so that the failing row can be
 * found.
 */
#include <zq/gitops/url.hpp>

#include <gtest/gtest.h>

namespace zq::gitops::url {
namespace {

TEST(RemoteUrl, ParseAndComparisonForm) {
  struct Case {
    std::string address;
    std::optional<RemoteParts> parts;
    // Also filled when parts is empty: an address that does not parse still gets a trimmed,
    // lower-cased form to compare by.
    std::string canonical;
  };
  // Parsing lower-cases the host but keeps the path's case, while the canonical form lower-cases
  // both. The ".git" ending is matched case-sensitively before that, so "app.GIT" keeps it. One
  // letter before a colon is not taken as a host, which keeps "C:\repos\app" a local path.
  const Case cases[] = {
      {"git@Srv:Team/App.git", RemoteParts{"srv", "Team/App"}, "srv/team/app"},
      {"https://user:pw@Srv/Team/App.git/", RemoteParts{"srv", "Team/App"}, "srv/team/app"},
      {"ssh://git@srv:2222/team/app", RemoteParts{"srv", "team/app"}, "srv/team/app"},
      {"  git@srv:team/app.git  ", RemoteParts{"srv", "team/app"}, "srv/team/app"},
      {"https://Srv/team/app.GIT", RemoteParts{"srv", "team/app.GIT"}, "srv/team/app.git"},
      {"https://srv", std::nullopt, "https://srv"},
      {"https://srv/", std::nullopt, "https://srv"},
      {"file:///srv/app.git", std::nullopt, "file:///srv/app"},
      {"FILE:///srv/app", std::nullopt, "file:///srv/app"},
      {"C:\\repos\\app", std::nullopt, "c:\\repos\\app"},
      {"/home/u/app.git", std::nullopt, "/home/u/app"},
      {"./a:b/c", std::nullopt, "./a:b/c"},
      {"ab:c", RemoteParts{"ab", "c"}, "ab/c"},
      {"a:b", std::nullopt, "a:b"},
      {"git@srv:/team/app/", RemoteParts{"srv", "team/app"}, "srv/team/app"},
      {"git@srv:.git", std::nullopt, "git@srv:"},
      {"https://srv/team/app/.git", RemoteParts{"srv", "team/app"}, "srv/team/app"},
      {"git@srv:/.git", std::nullopt, "git@srv:/"},
      {"https://ÄRGER.example/Ö/x", RemoteParts{"ärger.example", "Ö/x"}, "ärger.example/ö/x"},
      {"   ", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.address), c.parts) << c.address;
    EXPECT_EQ(canonical(c.address), c.canonical) << c.address;
  }
  // User, password, scheme and port play no part in the comparison: both sides come down to
  // srv/team/app.
  EXPECT_TRUE(same_repo("https://user:pw@Srv/Team/App.git/", "ssh://git@srv:2222/team/app"));
  EXPECT_TRUE(same_repo("git@srv:team/app.git", "ssh://git@srv:2222/team/app"));
  // The forms differ here: srv/team/app.git on the left, srv/team/app on the right.
  EXPECT_FALSE(same_repo("https://Srv/team/app.GIT", "https://srv/team/app.git"));
}

TEST(RemoteUrl, OwnerAndName) {
  // The split is at the last slash, so nested groups stay together in the owner.
  const RemoteParts nested{"h", "group/sub/app"};
  EXPECT_EQ(nested.owner(), "group/sub");
  EXPECT_EQ(nested.name(), "app");
  const RemoteParts flat{"ab", "c"};
  EXPECT_EQ(flat.owner(), "");
  EXPECT_EQ(flat.name(), "c");
}

TEST(RemoteUrl, HttpAndCredentialScope) {
  EXPECT_TRUE(is_http(" HTTPS://srv/x"));
  EXPECT_TRUE(is_http("http://srv"));
  EXPECT_FALSE(is_http("git@srv:a/b"));
  EXPECT_FALSE(is_http("ssh://srv/a"));
  // The scope keeps scheme, host and port, and drops user and path. An empty host gives none, even
  // with a user before it.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"HTTPS://user:pw@Srv:8443/team/app.git", "https://srv:8443"},
      {"http://srv", "http://srv"},
      {"https:///x", std::nullopt},
      {"https://user@/x", std::nullopt},
      {"git@srv:a/b", std::nullopt},
  };
  for (const auto& [address, scope] : cases) EXPECT_EQ(credential_scope(address), scope) << address;
}

TEST(RemoteUrl, RedactDropsCredentialsOnly) {
  // For http and https the whole user part goes, because a token can stand there alone; for ssh
  // the user name stays and only the password goes. An "@" after the first slash belongs to the
  // path.
  const std::pair<std::string, std::string> cases[] = {
      {"https://u:tok@h/x", "https://h/x"},
      {"https://tok@h/x", "https://h/x"},
      {"HTTP://u:tok@h:8080", "HTTP://h:8080"},
      {"ssh://git:pw@h:22/x", "ssh://git@h:22/x"},
      {"ssh://git@h/x", "ssh://git@h/x"},
      {"git@h:x/y", "git@h:x/y"},
      {"see 'https://a:b@h/x/' and 'https://c:d@k/y'", "see 'https://h/x/' and 'https://k/y'"},
      {"https://h/path@v1", "https://h/path@v1"},
      {"ftp://u:p@h/x", "ftp://u:p@h/x"},
      {"no address", "no address"},
      {"-https://u:tok@h/x", "-https://h/x"},
      {"https://u:p@ssh://x:y@h/z", "https://ssh://x@h/z"},
      {"://u:p@h", "://u:p@h"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(redact(in), want) << in;
}

TEST(RemoteUrl, FolderNames) {
  // Each forbidden character becomes one underscore, and U+0085 counts as one although it is two
  // bytes. Trimming comes before the ".git" check, so " .Git. " is refused too.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  My Repo. ", "My Repo"},
      {"a/b", "a_b"},
      {"x:*?\"<>|\\y", "x________y"},
      {"tab\there", "tab_here"},
      {"\xC2\x85x", "_x"},  // U+0085 is a control character
      {"...", std::nullopt},
      {". .", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"..a", "..a"},
      {"名字", "名字"},
      {".git", std::nullopt},
      {".GIT", std::nullopt},
      {" .Git. ", std::nullopt},
      {".gitx", ".gitx"},
      {"a.git", "a.git"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitize(in), want) << in;

  const std::filesystem::path root = "/root";
  // Both slashes separate groups, and parts without a usable name are skipped, so "../x" stays
  // below the root.
  EXPECT_EQ(group_dir(root, "Work/Client A\\web"), "/root/Work/Client A/web");
  EXPECT_EQ(group_dir(root, "../x"), "/root/x");
  EXPECT_EQ(group_dir(root, "a//b"), "/root/a/b");
  EXPECT_EQ(group_dir(root, ""), "/root");
  EXPECT_EQ(group_dir(root, "a/.GIT/b"), "/root/a/b");
  // The name is a single folder, so its slash is replaced instead of making another level.
  EXPECT_EQ(target_path(root, "g", "a/b"), std::filesystem::path("/root/g/a_b"));
  EXPECT_EQ(target_path(root, "", "app"), std::filesystem::path("/root/app"));
  // An unusable name gives no path at all; falling back to /root/g would point at the group's own
  // folder.
  EXPECT_EQ(target_path(root, "g", "."), std::nullopt);
  EXPECT_EQ(target_path(root, "g", ".."), std::nullopt);
  EXPECT_EQ(target_path(root, "g", ".gIt"), std::nullopt);
}

}  // namespace
}  // namespace zq::gitops::url
