// The opener against stub programs on PATH that record their arguments.

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <zq/app/open.hpp>
#include <zq/native/desktop.hpp>

namespace zq::native {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives each test its own folder tree: stub programs go in bin, what they record goes in log.
// Putting bin first on PATH makes the stubs win over installed programs of the same name.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zq-open-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "log");
    // Copied before PATH changes, so that TearDown can put it back; an unset PATH is restored as
    // an empty one.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((root_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(root_);
  }

  // A stub that writes its arguments (NUL-separated) and its working folder.
  void stub(const std::string& name, int exit_code = 0) {
    auto p = root_ / "bin" / name;
    // The arguments go to a temporary file that is renamed last. Once the log exists it is
    // therefore complete, and so are the .cwd and .ppid files written before it.
    std::ofstream(p) << "#!/bin/sh\n"
                     << "log=" << (root_ / "log" / name).string() << "\n"
                     << "pwd > \"$log.cwd\"\n"
                     << "echo $PPID > \"$log.ppid\"\n"
                     << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$log.tmp\"\n"
                     << "mv \"$log.tmp\" \"$log\"\n"
                     << "exit " << exit_code << "\n";
    // The stream above was a temporary, so the script is already flushed and closed here; Linux
    // refuses to execute a file that is still open for writing.
    fs::permissions(p, fs::perms::owner_all);
  }

  // The recorded arguments of `name`, waiting for a detached child.
  std::optional<std::vector<std::string>> args_of(const std::string& name) {
    auto p = root_ / "log" / name;
    // Waits at most 400 times 5 ms, about two seconds. The result nullopt means the stub never
    // ran, while an empty list means it ran without arguments.
    for (int i = 0; i < 400 && !fs::exists(p); ++i) std::this_thread::sleep_for(5ms);
    if (!fs::exists(p)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> out;
    std::string a;
    while (std::getline(in, a, '\0')) out.push_back(a);
    return out;
  }
  // Call this after args_of has returned a value, because only then is the .cwd file sure to be
  // written.
  std::string cwd_of(const std::string& name) {
    std::ifstream in(root_ / "log" / (name + ".cwd"));
    std::string s;
    std::getline(in, s);
    return s;
  }

  fs::path root_;
  std::string old_path_;
  SpawnOpener opener;
};

TEST_F(OpenerTest, UrlGoesToXdgOpenAsOneArgument) {
  stub("xdg-open");
  std::string url = "https://example.com/a b?x=$(id)&y=`id`;z";
  // The URL check refuses the blank; a percent-encoded one is fine.
  EXPECT_FALSE(app::open::url(opener, url));
  // The $(id), the backticks and the semicolon would be acted on by a shell; they must reach the
  // stub unchanged, as one argument.
  url = "https://example.com/a%20b?x=$(id)&y=`id`;z";
  ASSERT_TRUE(app::open::url(opener, url));
  EXPECT_EQ(args_of("xdg-open"), std::vector<std::string>{url});
}

TEST_F(OpenerTest, RefusedUrlsStartNothing) {
  stub("xdg-open");
  for (const char* u : {"file:///etc/passwd", "--help", "mailto:x@y?attach=/etc/shadow"})
    EXPECT_FALSE(app::open::url(opener, u)) << u;
  // Leaves a wrongly started stub time to write its log before its absence is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(root_ / "log" / "xdg-open"));
  // The opener itself refuses option-like arguments too.
  EXPECT_FALSE(opener.url("-x"));
}

TEST_F(OpenerTest, FolderWaitsForXdgOpenAndReportsItsFailure) {
  stub("xdg-open");
  // The blank and the quotes would split or alter the path if it passed through a shell.
  fs::create_directories(root_ / "my dir 'q'");
  ASSERT_TRUE(app::open::open(opener, app::Target::folder, (root_ / "my dir 'q'").string()));
  EXPECT_EQ(args_of("xdg-open"), std::vector<std::string>{(root_ / "my dir 'q'").string()});
  // xdg-open itself failing on a real folder, and a folder that is not there.
  stub("xdg-open", 2);
  // The stub still runs but exits with 2. The folder case waits for the exit status, so this
  // becomes an error, which the detached starts could not report.
  EXPECT_EQ(app::open::open(opener, app::Target::folder, (root_ / "my dir 'q'").string()).error(), "无法打开文件管理器");
  EXPECT_EQ(opener.open(app::Target::folder, (root_ / "my dir 'q'").string()).error(), "无法打开文件管理器");
  EXPECT_EQ(app::open::open(opener, app::Target::folder, "/nonexistent").error(), "无法打开文件管理器");
}

TEST_F(OpenerTest, TerminalStartsInTheFolder) {
  stub("x-terminal-emulator");
  fs::create_directories(root_ / "repo");
  ASSERT_TRUE(app::open::open(opener, app::Target::terminal, (root_ / "repo").string()));
  // An empty list, not nullopt: the terminal gets no argument, and the folder reaches it only as
  // its working directory. Waiting here also makes cwd_of usable on the next line.
  EXPECT_EQ(args_of("x-terminal-emulator"), std::vector<std::string>{});
  EXPECT_EQ(cwd_of("x-terminal-emulator"), (root_ / "repo").string());
  EXPECT_EQ(app::open::open(opener, app::Target::terminal, (root_ / "missing").string()).error(), "无法打开终端");
}

// What we open for the user must not be our descendant: the SSH agent
// signs without asking for our own process tree only.
TEST_F(OpenerTest, OpenedProgramsAreNotOurChildren) {
  stub("x-terminal-emulator");
  stub("code");
  fs::create_directories(root_ / "repo");
  ASSERT_TRUE(app::open::open(opener, app::Target::terminal, (root_ / "repo").string()));
  ASSERT_TRUE(app::open::open(opener, app::Target::editor, (root_ / "repo").string()));
  for (const char* name : {"x-terminal-emulator", "code"}) {
    // Waits for the log, after which the .ppid file is complete.
    ASSERT_TRUE(args_of(name)) << name;
    std::ifstream in(root_ / "log" / (std::string(name) + ".ppid"));
    std::string ppid;
    std::getline(in, ppid);
    ASSERT_FALSE(ppid.empty()) << name;
    // The exec keeps the process id, so the stub's parent is either the short-lived middle process
    // of the double fork or whichever process adopted the orphan. A single fork would show our own
    // id here.
    EXPECT_NE(std::stol(ppid), static_cast<long>(::getpid())) << name;
  }
}

TEST_F(OpenerTest, EditorUsesTheCodeLauncher) {
  auto old = std::getenv("PATH");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  // Only our bin folder: no `code` anywhere.
  ::setenv("PATH", (root_ / "bin").c_str(), 1);
  // The stub for code does not exist yet, so the PATH search finds nothing and the start fails
  // before any fork.
  EXPECT_EQ(app::open::open(opener, app::Target::editor, "/tmp").error(), "没有找到 VS Code");
  ::setenv("PATH", saved.c_str(), 1);
  stub("code");
  // Passed straight to the opener, "-rf" would be refused as an option. app::open::open makes it
  // absolute first, so the argument starts with "/" and is accepted.
  ASSERT_TRUE(app::open::open(opener, app::Target::editor, "-rf"));
  EXPECT_EQ(args_of("code"), std::vector<std::string>{(fs::current_path() / "-rf").string()});
}

}  // namespace
}  // namespace zq::native
