#include <zq/app/open.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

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

TEST(OpenUrl, OnlyWebAndMailLinksReachTheDesktop) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a?b=c#d", true},
      {"HTTP://example.com", true},
      {"mailto:a@example.com?subject=Hi", true},
      {"mailto:a@example.com", true},
      {"mailto:a@example.com?attach=/home/u/.ssh/id_ed25519", false},
      {"mailto:a@example.com?subject=x&ATTACH=/etc/passwd", false},
      {"mailto:a@example.com?%61ttach=/etc/passwd", false},
      {"mailto:a@example.com?attachment=/etc/passwd", false},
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
  for (const auto& c : cases) {
    RecordingOpener o;
    auto r = open::url(o, c.url);
    EXPECT_EQ(r.has_value(), c.accepted) << c.url;
    EXPECT_EQ(o.urls.size(), c.accepted ? 1u : 0u) << c.url;
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("无法打开浏览器：")) << c.url;
    }
  }
}

TEST(OpenPath, PathsArePassedAbsoluteAsOneArgument) {
  RecordingOpener o;
  ASSERT_TRUE(open::open(o, Target::folder, "-rf dir with 'quotes'"));
  ASSERT_EQ(o.paths.size(), 1u);
  EXPECT_EQ(o.paths[0].first, Target::folder);
  EXPECT_EQ(o.paths[0].second, (std::filesystem::current_path() / "-rf dir with 'quotes'").string());
  ASSERT_TRUE(open::open(o, Target::editor, "/tmp/a/../b"));
  EXPECT_EQ(o.paths[1].second, "/tmp/b");
  EXPECT_EQ(open::open(o, Target::terminal, "").error(), "无法打开终端");
}

TEST(OpenPath, TargetReader) {
  EXPECT_EQ(open::target_from_json("terminal"), Target::terminal);
  EXPECT_EQ(open::target_from_json("editor"), Target::editor);
  EXPECT_EQ(open::target_from_json("folder"), Target::folder);
  EXPECT_FALSE(open::target_from_json("Folder"));
  EXPECT_FALSE(open::target_from_json("finder"));
  EXPECT_FALSE(open::target_from_json(1));
}

}  // namespace
}  // namespace zq::app::test
