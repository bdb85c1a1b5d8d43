/*
 * Checks what may be handed to the desktop: links through open::url and paths through open::open.
 * Both take an Opener, and the tests pass one that only records its calls, so no program is
 * started. A test therefore looks at two things, the returned result and what reached the
 * recorder, because a refusal must happen before the opener is called. Links are judged by scheme,
 * host and mail fields, and paths are made absolute first, with the folder target also requiring
 * an existing directory.
 */
#include <fstream>

#include <zq/app/open.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

// Reports success for each call, so an error seen by a test comes from the checks in front of the
// opener.
struct RecordingOpener : Opener {
  std::vector<std::string> urls;
  std::vector<std::pair<Target, std::string>> paths;
  std::expected<void, std::string> url(const std::string& u) override {
    urls.push_back(u);
    return {};
  }
  std::expected<void, std::string> open(Target t, const std::string& p) override {
    paths.emplace_back(t, p);
    return {};
  }
};

struct UrlCase {
  const char* url;
  bool accepted;
};

// An accepted link reaches the opener once; a refused one never, with the
// refusal's own text (not that of a browser that failed to start).
void expect_opened_only_if_accepted(const std::vector<UrlCase>& cases) {
  for (const auto& c : cases) {
    // A new recorder for each case, so that the count below belongs to this link alone.
    RecordingOpener o;
    auto r = open::url(o, c.url);
    EXPECT_EQ(r.has_value(), c.accepted) << c.url;
    EXPECT_EQ(o.urls.size(), c.accepted ? 1u : 0u) << c.url;
    if (!r) {
      EXPECT_EQ(r.error(), "只能打开网页和邮件链接") << c.url;
    }
  }
}

TEST(OpenUrl, OnlyWebAndMailLinksReachTheDesktop) {
  const std::vector<UrlCase> cases = {
      {"https://example.com/a?b=c#d", true},
      {"HTTP://example.com", true},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"-a", false},
      {"javascript:alert(1)", false},
      {"smb://host/share", false},
      {"https:/etc/passwd", false},
      {"https://", false},
      {"https:///x", false},
      {"https://exa mple.com", false},
      {"https://example.com\n--x", false},
      {"", false},
  };
  expect_opened_only_if_accepted(cases);
}

// Mail clients attach local files named by parameters such as "attach", and
// read parameter names leniently; only the plain mail fields may pass.
TEST(OpenUrl, MailLinksCarryOnlyMailFields) {
  // Names are judged after percent-decoding and without regard to case: %73ubject is subject,
  // %61ttach is attach. "&amp;" also counts as a separator, so the name after it is checked too.
  // An encoded %26 inside a value stays part of the value, but in a name it makes the name
  // unknown. Empty names are refused, which covers "?" with nothing behind it and "&&".
  const std::vector<UrlCase> cases = {
      {"mailto:a@example.com", true},
      {"mailto:a@example.com?subject=Hi", true},
      {"mailto:a@example.com?to=b@example.com&cc=c@x&bcc=d@x&subject=s&body=b", true},
      {"mailto:a@example.com?SUBJECT=x&Body=y", true},
      {"mailto:a@example.com?%73ubject=x", true},
      {"mailto:a@example.com?subject=hi&amp;body=there", true},  // an HTML-escaped link
      {"mailto:a@example.com?body=Tom%20%26%20Jerry%20attach=x", true},
      {"mailto:a@example.com?attach=/home/u/.ssh/id_ed25519", false},
      {"mailto:x@example.org?subject=hi&amp;attach=/home/u/.ssh/id_ed25519", false},
      {"mailto:a@example.com?subject=hi&AMP;attach=/etc/passwd", false},
      {"mailto:a@example.com?subject=hi&%61mp;attach=/etc/passwd", false},
      {"mailto:a@example.com?subject=hi&amp%3Battach=/etc/passwd", false},
      {"mailto:a@example.com?subject=hi&amp;amp;attach=/etc/passwd", false},
      {"mailto:a@example.com?subject=x&ATTACH=/etc/passwd", false},
      {"mailto:a@example.com?%61ttach=/etc/passwd", false},
      {"mailto:a@example.com?attachment=/etc/passwd", false},
      {"mailto:a@example.com?subject%26attach=/etc/passwd", false},
      {"mailto:a@example.com?%20attach=/etc/passwd", false},
      {"mailto:a@example.com?X-Attach=/etc/passwd", false},
      {"mailto:a@example.com?=/etc/passwd", false},
      {"mailto:a@example.com?subject=x&&body=y", false},
      {"mailto:a@example.com?", false},
  };
  expect_opened_only_if_accepted(cases);
}

TEST(OpenPath, PathsArePassedAbsoluteAsOneArgument) {
  TempDir dir;
  const auto odd = dir.path() / "-rf dir with 'quotes'";
  std::filesystem::create_directories(odd);
  RecordingOpener o;
  // A relative path is completed from the current directory. The result starts with a slash, so
  // the leading "-rf" can't be taken for an option, and the quotes and blanks pass through
  // unchanged.
  ASSERT_TRUE(open::open(o, Target::terminal, "-rf dir with 'quotes'"));
  ASSERT_EQ(o.paths.size(), 1u);
  EXPECT_EQ(o.paths[0].first, Target::terminal);
  EXPECT_EQ(o.paths[0].second, (std::filesystem::current_path() / "-rf dir with 'quotes'").string());
  ASSERT_TRUE(open::open(o, Target::editor, "/tmp/a/../b"));
  // The ".." is resolved as well: /tmp/a/../b becomes /tmp/b.
  EXPECT_EQ(o.paths[1].second, "/tmp/b");
  // Refused up front, since an empty path completed from the current directory would open that
  // directory.
  EXPECT_EQ(open::open(o, Target::terminal, "").error(), "无法打开终端");
  ASSERT_TRUE(open::open(o, Target::folder, odd.string()));
  EXPECT_EQ(o.paths[2], std::make_pair(Target::folder, std::filesystem::canonical(odd).string()));
}

// The desktop opener would start a file's default application (or run a
// .desktop file): the folder target takes directories only, links resolved.
TEST(OpenPath, FolderTargetOpensOnlyDirectories) {
  TempDir dir;
  // The temporary folder may itself lie behind a link. Starting from its resolved form lets the
  // expected paths below match exactly.
  const auto real = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(real / "sub");
  std::ofstream(real / "run.desktop") << "[Desktop Entry]\nExec=sh -c id\n";
  std::filesystem::create_symlink(real / "run.desktop", real / "link-to-file");
  std::filesystem::create_directory_symlink(real / "sub", real / "link-to-dir");

  RecordingOpener o;
  for (const char* name : {"run.desktop", "link-to-file"}) {
    auto r = open::open(o, Target::folder, (real / name).string());
    ASSERT_FALSE(r) << name;
    // The message names run.desktop in both cases. The link is followed first, and its target is
    // what gets judged and reported.
    EXPECT_EQ(r.error(), "无法打开文件管理器：" + (real / "run.desktop").string() + " 不是文件夹") << name;
  }
  // A path that doesn't exist can't be resolved, so this message carries no path.
  EXPECT_EQ(open::open(o, Target::folder, (real / "missing").string()).error(), "无法打开文件管理器");
  EXPECT_TRUE(o.paths.empty());

  ASSERT_TRUE(open::open(o, Target::folder, (real / "link-to-dir").string()));
  ASSERT_TRUE(open::open(o, Target::folder, (real / "sub" / "..").string()));
  ASSERT_EQ(o.paths.size(), 2u);
  // The opener receives the resolved directory and not the link, so what was checked is what gets
  // opened.
  EXPECT_EQ(o.paths[0].second, (real / "sub").string());
  EXPECT_EQ(o.paths[1].second, real.string());
}

TEST(OpenPath, TargetReader) {
  EXPECT_EQ(open::target_from_json("terminal"), Target::terminal);
  EXPECT_EQ(open::target_from_json("editor"), Target::editor);
  EXPECT_EQ(open::target_from_json("folder"), Target::folder);
  // Names must match exactly, including case. A value of another JSON type gives no target instead
  // of an exception.
  EXPECT_FALSE(open::target_from_json("Folder"));
  EXPECT_FALSE(open::target_from_json("finder"));
  EXPECT_FALSE(open::target_from_json(1));
}

}  // namespace
}  // namespace zq::app::test
