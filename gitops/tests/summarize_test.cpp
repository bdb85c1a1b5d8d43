#include <zq/gitops/error.hpp>

#include <gtest/gtest.h>

namespace zq::gitops {
namespace {

TEST(Summarize, PicksErrorLinesElseTheLastTwo) {
  struct Case {
    std::string stderr_text;
    std::optional<std::int32_t> code;
    std::string want;
  };
  const std::string line300(300, 'x');
  const std::string cjk301 = [] {
    std::string s = "fatal: ";
    for (int i = 0; i < 294; ++i) s += "错";
    return s;
  }();
  const Case cases[] = {
      {"hint: try this\nfatal: first\nerror: second\nfatal: third\n", 128, "fatal: first error: second"},
      {"plain one\nplain two\nplain three\n", 1, "plain two plain three"},
      {"only line", 1, "only line"},
      {"  \r\nERROR: Repository not found.\r\n\r\n", 1, "ERROR: Repository not found."},
      {"Fatal: not a prefix\nwarning: x\n", 1, "Fatal: not a prefix warning: x"},  // prefixes are case-sensitive
      {"", 1, "git 执行失败（退出码 1）"},
      {" \n\t\n", -9, "git 执行失败（退出码 -9）"},
      {"", std::nullopt, "git 执行失败（退出码 ?）"},
      {line300, 1, line300},
      {line300 + "y", 1, line300 + "…"},
      // Characters, not bytes: 301 characters of which 294 are three bytes long.
      {cjk301, 1, cjk301.substr(0, cjk301.size() - 3) + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize(c.stderr_text, c.code), c.want) << c.stderr_text;
}

TEST(Summarize, DropsCredentialsOfAddresses) {
  EXPECT_EQ(summarize("fatal: unable to access 'https://u:tok@h/x/': 403\n", 128),
            "fatal: unable to access 'https://h/x/': 403");
  EXPECT_EQ(summarize("fatal: could not read from ssh://git:pw@h:22/x\n", 128),
            "fatal: could not read from ssh://git@h:22/x");
  const GitError e = GitError::Failed("fatal: repository 'HTTPS://x-access-token:ghp_secret@host/a.git/' not found", 128);
  EXPECT_EQ(e.message().find("ghp_secret"), std::string::npos) << e.message();
}

TEST(GitErrorText, EachKind) {
  EXPECT_EQ(GitError::NotFound().message(), "没有找到 git，请先安装 Git 并确认它在 PATH 中");
  EXPECT_EQ(GitError::Timeout(std::chrono::seconds(300)).message(), "超过 300 秒没有完成，已终止");
  EXPECT_EQ(GitError::Failed("fatal: boom\n", 128).message(), "fatal: boom");
  EXPECT_EQ(GitError::Io(std::make_error_code(std::errc::no_such_file_or_directory)).message(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
}  // namespace zq::gitops
