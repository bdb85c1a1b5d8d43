// Opening note links and account URLs: which texts reach the opener, and
// what happens when the opener program cannot be started. The opener here
// starts a real program (a stub script that records its arguments), as the
// desktop opener does.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <zq/app/notes.hpp>

#include <zq/app/dispatcher.hpp>

#include "app_fixture.hpp"
#include "child_process.hpp"

namespace zq::app::test {
namespace {

// Starts `program` with the URL as its only argument and waits for it.
struct ProgramOpener : Opener {
  std::string program;
  explicit ProgramOpener(std::string p) : program(std::move(p)) {}

  std::expected<void, std::string> url(const std::string& u) override {
    const pid_t pid = zq::test::spawn_tied({program, u});
    if (pid < 0) return std::unexpected(std::string("无法打开浏览器：") + std::strerror(errno));
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {};
  }
  std::expected<void, std::string> open(Target, const std::string&) override { return {}; }
};

struct NoteLinks : ::testing::Test {
  TempDir dir;
  std::filesystem::path record = dir.path() / "opened.txt";
  std::filesystem::path stub = dir.path() / "open-stub";

  void SetUp() override {
    // Records the number of arguments and each argument on its own line.
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << record.string() << "'\n";
    ::chmod(stub.c_str(), 0755);
  }

  // Every recorded call: its arguments.
  std::vector<std::vector<std::string>> opened() {
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line)) {
      std::size_t n = std::stoul(line);
      std::vector<std::string> args(n);
      for (auto& a : args) std::getline(in, a);
      calls.push_back(std::move(args));
    }
    return calls;
  }
};

TEST_F(NoteLinks, LinksAndEntryUrlsThatOpen) {
  struct Case {
    bool entry;  // note_open_entry_url, else note_open_link
    std::string given;
    std::string opened;
  };
  const std::vector<Case> cases = {
      {false, "  https://x  ", "https://x"},
      {false, "HTTPS://X", "HTTPS://X"},
      {false, "MailTo:a", "MailTo:a"},
      {false, "http://a/b?c=d#e", "http://a/b?c=d#e"},
      {false, "\u3000https://x\n", "https://x"},
      {true, "BuildBox/login", "http://BuildBox/login"},
      {true, " MAILTO:a ", "MAILTO:a"},
      {true, "https://x.example/p", "https://x.example/p"},
      {true, "10.0.0.1:8080", "http://10.0.0.1:8080"},
  };
  ProgramOpener opener(stub.string());
  for (const auto& c : cases) {
    auto r = c.entry ? notes::note_open_entry_url(opener, c.given) : notes::note_open_link(opener, c.given);
    EXPECT_TRUE(r.has_value()) << c.given;
  }
  auto calls = opened();
  ASSERT_EQ(calls.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(calls[i], std::vector<std::string>{cases[i].opened}) << cases[i].given;
}

TEST_F(NoteLinks, RefusedLinksNeverReachTheOpener) {
  struct Case {
    bool entry;
    std::string given;
  };
  const std::vector<Case> cases = {
      {false, "http://"},          {false, "https://"},       {false, "mailto:"},
      {false, "https:/x"},         {false, "https://a b"},    {false, "https://a\tb"},
      {false, "https://a\nb"},     {false, "https://a\u00a0b"}, {false, "https://a\u3000b"},
      {false, "https://a\u2028b"}, {false, "https://a\u0085b"}, {false, "https://a\x7f"},
      {false, "javascript:x"},     {false, "file:///etc/passwd"}, {false, ""},
      {false, "http:x"},           {false, "ftp://x"},
      {true, "ftp://x"},           {true, ""},                {true, " \t "},
      {true, "a b"},               {true, "javascript://alert(1)"}, {true, "mailto:"},
  };
  ProgramOpener opener(stub.string());
  for (const auto& c : cases) {
    auto r = c.entry ? notes::note_open_entry_url(opener, c.given) : notes::note_open_link(opener, c.given);
    ASSERT_FALSE(r.has_value()) << c.given;
    EXPECT_EQ(r.error(), CmdError::make(code::bad_request, "只能打开网页和邮件链接")) << c.given;
  }
  // The desktop opener's own rules stay in force on top.
  auto attach = notes::note_open_link(opener, "mailto:a@x?attach=/etc/passwd");
  ASSERT_FALSE(attach);
  EXPECT_EQ(attach.error().code, "bad_request");
  EXPECT_EQ(opened().size(), 0u);
}

TEST_F(NoteLinks, AnOpenerThatCannotStartIsReported) {
  ProgramOpener missing((dir.path() / "no-such-program").string());
  for (bool entry : {false, true}) {
    auto r = entry ? notes::note_open_entry_url(missing, "x.example") : notes::note_open_link(missing, "https://x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "open");
    EXPECT_TRUE(r.error().message.starts_with("无法打开浏览器：")) << r.error().message;
  }
}

TEST_F(NoteLinks, CommandsAnswerThroughTheDispatcher) {
  AppFixture f;
  f.app.registry().put<Opener>(std::make_shared<ProgramOpener>(stub.string()));
  CommandTable t;
  notes::add_note_commands(t);
  Dispatcher d(f.app, std::move(t));
  Answer a = f.call(d, "note_open_entry_url", Json{{"url", "BuildBox/login"}});
  EXPECT_EQ(a.kind, Answer::Kind::json);
  EXPECT_EQ(a.json, "null");
  a = f.call(d, "note_open_link", Json{{"url", "javascript:x"}});
  EXPECT_EQ(a.kind, Answer::Kind::failure);
  EXPECT_EQ(Json::parse(a.json), Json::parse(R"({"code":"bad_request","message":"只能打开网页和邮件链接"})"));
  a = f.call(d, "note_open_link", Json{{"url", 5}});
  EXPECT_EQ(a.kind, Answer::Kind::failure);
  EXPECT_TRUE(Json::parse(a.json).get<std::string>().starts_with("invalid args `url`"));
  EXPECT_EQ(opened(), (std::vector<std::vector<std::string>>{{"http://BuildBox/login"}}));
  EXPECT_TRUE(f.events->names().empty());
}

}  // namespace
}  // namespace zq::app::test
