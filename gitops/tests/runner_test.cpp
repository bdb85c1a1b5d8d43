// The runner against stub "git" scripts (what it hands a child) and the real
// git (what the located executable does).

#include <zq/gitops/cmd.hpp>

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "test_support.hpp"

namespace zq::gitops {
namespace {
using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// A shell script standing in for git; `body` may use $out, a folder for notes.
Git make_stub(const TempDir& dir, const std::string& body) {
  const fs::path bin = dir / "bin";
  write_file(bin / "git", "#!/bin/sh\nout='" + dir.path().string() + "'\n" + body + "\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  return Git{bin / "git", (bin.string() + ":/usr/bin:/bin")};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool has_line(const std::string& text, const std::string& line) {
  const auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gone, or a zombie nobody reaps (the container's first process may not).
bool process_gone(pid_t pid) {
  for (int i = 0; i < 400; ++i) {  // 20 s: ends as soon as it is gone
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const auto close = stat.rfind(')');
    if (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

pid_t pid_in(const fs::path& file) {
  for (int i = 0; i < 1000; ++i) {  // 20 s for a child to start on a busy machine
    const std::string text = read_file(file);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "no pid in " << file;
  return -1;
}

TEST(Runner, CredentialGoesToTheHelperOnlyThroughTheEnvironment) {
  TempDir dir;
  // Asked for the address a run talks to, it answers what "url" holds.
  const Git g = make_stub(dir,
                          "case \" $* \" in *' ls-remote '*) printf '%s\\n' \"$@\" > \"$out/asked\"; "
                          "cat \"$out/url\"; exit 0;; esac\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out/argv\"\n"
                          "env > \"$out/env\"\n"
                          "readlink /proc/self/fd/0 > \"$out/stdin\"\n"
                          "echo $$ > \"$out/pid\"; cut -d' ' -f6 /proc/$$/stat > \"$out/sid\"\n"
                          "pwd > \"$out/cwd\"");
  // Put back when the test ends: a GIT_DIR left behind would point every
  // later git of this process at "/elsewhere".
  EnvGuard env_guard;
  env_guard.set("GIT_DIR", "/elsewhere");
  env_guard.set("GIT_WORK_TREE", "/elsewhere");
  env_guard.set("GIT_INDEX_FILE", "/elsewhere/index");
  env_guard.set("GCM_INTERACTIVE", "always");
  env_guard.unset("GIT_ASKPASS");
  env_guard.set("GIT_SSL_NO_VERIFY", "1");
  Credential cred{"https://h:8443", "x-access-token", core::SecretBytes::from_string("s3cret-token")};
  const fs::path cwd = dir / "work";
  fs::create_directories(cwd);
  write_file(dir / "url", "https://user@H:8443/team/app.git\n");

  auto out = g.run(cwd, {"fetch", "--all"}, RunOptions{10s, &cred, false, false, false, false, "up"});
  ASSERT_TRUE(out) << out.error().message();

  const std::string helper =
      R"(credential.https://h:8443.helper=!f() { test "$1" = get || exit 0; echo "username=$ZQ_GIT_USERNAME"; echo "password=$ZQ_GIT_PASSWORD"; }; f)";
  // Every run turns off the programs a repository could name, then the helper.
  const std::vector<std::string> guard = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};
  auto with_guard = [&](std::vector<std::string> rest) {
    rest.insert(rest.begin(), guard.begin(), guard.end());
    return rest;
  };
  // TLS verified; the address asked for with the same settings as the run.
  EXPECT_EQ(lines_of(read_file(dir / "asked")),
            with_guard({"-c", "http.sslverify=true", "ls-remote", "--get-url", "--", "up"}));
  EXPECT_EQ(lines_of(read_file(dir / "argv")),
            with_guard({"-c", "http.sslverify=true", "-c", "credential.https://h:8443.helper=", "-c", helper, "fetch",
                        "--all"}));
  EXPECT_EQ(read_file(dir / "argv").find("s3cret"), std::string::npos);
  const std::string env = read_file(dir / "env");
  for (const char* want : {"ZQ_GIT_USERNAME=x-access-token", "ZQ_GIT_PASSWORD=s3cret-token", "GIT_TERMINAL_PROMPT=0",
                           "GIT_OPTIONAL_LOCKS=0", "GIT_ALLOW_PROTOCOL=https:http:ssh:git:file", "LC_ALL=C",
                           "SSH_ASKPASS_REQUIRE=never", "GCM_INTERACTIVE=never",
                           "GIT_ASKPASS="}) {
    EXPECT_TRUE(has_line(env, want)) << want << "\n" << env;
  }
  EXPECT_TRUE(has_line(env, "PATH=" + *g.path_env));
  EXPECT_EQ(env.find("GIT_DIR="), std::string::npos);
  EXPECT_EQ(env.find("GIT_WORK_TREE="), std::string::npos);
  EXPECT_EQ(env.find("GIT_INDEX_FILE="), std::string::npos);
  EXPECT_EQ(env.find("GIT_SSL_NO_VERIFY="), std::string::npos);
  EXPECT_EQ(read_file(dir / "stdin"), "/dev/null\n");
  EXPECT_EQ(read_file(dir / "sid"), read_file(dir / "pid"));  // leads a session of its own
  EXPECT_EQ(read_file(dir / "cwd"), cwd.string() + "\n");

  // A person at hand, no credential: the application's own settings stay.
  // The remote's address is another origin (another port, plain http): the
  // run goes on without the credential.
  for (const char* elsewhere : {"https://h:9443/team/app.git\n", "http://h:8443/team/app.git\n", ""}) {
    write_file(dir / "url", elsewhere);
    ASSERT_TRUE(g.run(cwd, {"fetch"}, RunOptions{10s, &cred, false}));
    EXPECT_EQ(read_file(dir / "env").find("ZQ_GIT_"), std::string::npos) << elsewhere;
    EXPECT_EQ(read_file(dir / "argv").find("helper"), std::string::npos) << elsewhere;
    EXPECT_TRUE(has_line(read_file(dir / "env"), "GIT_SSL_NO_VERIFY=1")) << elsewhere;
  }

  ASSERT_TRUE(g.run(std::nullopt, {"status"}, RunOptions{10s, nullptr, true}));
  const std::string env2 = read_file(dir / "env");
  EXPECT_TRUE(has_line(env2, "GCM_INTERACTIVE=always"));
  EXPECT_TRUE(has_line(env2, "SSH_ASKPASS_REQUIRE=never"));
  EXPECT_EQ(env2.find("GIT_ASKPASS"), std::string::npos);
  EXPECT_EQ(env2.find("ZQ_GIT_"), std::string::npos);
  EXPECT_EQ(lines_of(read_file(dir / "argv")), with_guard({"status"}));
}

TEST(Runner, ExitStatusAndOutputs) {
  TempDir dir;
  struct Case {
    std::string body;
    bool ok;
    std::optional<int> code;
    std::string text;  // standard output, or the error's display text
  };
  const Case cases[] = {
      {"printf 'a\\377b'; echo noise >&2", true, 0, "a\xEF\xBF\xBD" "b"},
      {"echo 'hint: x' >&2; echo 'fatal: no such thing' >&2; exit 3", false, 3, "fatal: no such thing"},
      {"kill -9 $$", false, std::nullopt, "git 执行失败（退出码 ?）"},
      // More than a pipe holds, on both pipes: drained while the child runs.
      {"head -c 300000 /dev/zero | tr '\\0' x; head -c 300000 /dev/zero >&2", true, 0, std::string(300000, 'x')},
  };
  for (const auto& c : cases) {
    const Git g = make_stub(dir, c.body);
    auto out = g.run(std::nullopt, {}, RunOptions{30s, nullptr, false});
    ASSERT_EQ(out.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(out->stdout_text, c.text) << c.body;
    } else {
      EXPECT_EQ(out.error().kind, GitError::Kind::Failed);
      EXPECT_EQ(out.error().code, c.code);
      EXPECT_EQ(out.error().message(), c.text);
    }
  }
  auto missing = Git{dir / "nowhere" / "git", std::nullopt}.run(std::nullopt, {"status"}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, GitError::Kind::Io);
  auto bad_cwd = make_stub(dir, "exit 0").run(dir / "no-such-folder", {}, {});
  ASSERT_FALSE(bad_cwd);
  EXPECT_EQ(bad_cwd.error().kind, GitError::Kind::Io);
}

TEST(Runner, TimeLimitKillsTheWholeGroup) {
  TempDir dir;
  const Git g = make_stub(dir, "sleep 60 & echo $! > \"$out/grandchild\"; echo $$ > \"$out/child\"; wait");
  const auto start = std::chrono::steady_clock::now();
  auto out = g.run(std::nullopt, {}, RunOptions{1s, nullptr, false});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, GitError::Kind::Timeout);
  EXPECT_EQ(out.error().message(), "超过 1 秒没有完成，已终止");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 30s);
  const pid_t child = pid_in(dir / "child");
  const pid_t grandchild = pid_in(dir / "grandchild");
  EXPECT_TRUE(process_gone(child));
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(Runner, BackgroundProcessHoldingTheOutputDoesNotHoldTheRun) {
  TempDir dir;
  const Git g = make_stub(dir, "sleep 20 & echo $! > \"$out/bg\"; echo hello; exit 0");
  const auto start = std::chrono::steady_clock::now();
  auto out = g.run(std::nullopt, {}, RunOptions{60s, nullptr, false});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_text, "hello\n");
  EXPECT_GE(took, 450ms);  // output is awaited for 500 ms after the exit
  EXPECT_LT(took, 15s);
  ::kill(pid_in(dir / "bg"), SIGKILL);
}

TEST(Discovery, PathOrderThenExtraFolders) {
  TempDir dir;
  const fs::path a = dir / "a", b = dir / "b", c = dir / "c", extra = dir / "extra", odd = dir / "we:ird";
  for (const auto& d : {a, c, extra, odd}) fs::create_directories(d);
  fs::create_directories(a / "git");  // a folder named git is passed over
  write_file(b / "git", "");
  write_file(c / "git", "");
  write_file(extra / "git", "");
  write_file(odd / "git", "");

  auto found = Git::discover((a.string() + ":" + b.string() + "::" + c.string()), std::vector<fs::path>{extra});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, b / "git");
  EXPECT_EQ(found->path_env, b.string() + ":" + a.string() + ":" + c.string() + ":" + extra.string());

  // An extra folder already in PATH is not listed twice; a missing one is left out.
  found = Git::discover(extra.string() + ":" + a.string(), std::vector<fs::path>{dir / "none", extra});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, extra / "git");
  EXPECT_EQ(found->path_env, extra.string() + ":" + a.string());

  // Only in an extra folder whose name holds ":": children inherit PATH.
  found = Git::discover(a.string(), std::vector<fs::path>{odd});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, odd / "git");
  EXPECT_EQ(found->path_env, std::nullopt);

  // A symbolic link to a regular file counts.
  fs::create_directories(dir / "link");
  fs::create_symlink(c / "git", dir / "link" / "git");
  found = Git::discover((dir / "link").string(), {});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, dir / "link" / "git");

  auto none = Git::discover(a.string() + ":", std::vector<fs::path>{dir / "none"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, GitError::Kind::NotFound);
}

TEST(Discovery, OpenSshToolBesideGitThenInUsrBin) {
  TempDir dir;
  const Git g{dir / "opt" / "bin" / "git", std::nullopt};
  EXPECT_EQ(g.open_ssh_tool("ssh-keyscan"), "ssh-keyscan");
  write_file(dir / "opt" / "usr" / "bin" / "ssh-keyscan", "");
  EXPECT_EQ(g.open_ssh_tool("ssh-keyscan"), dir / "opt" / "usr" / "bin" / "ssh-keyscan");
  write_file(dir / "opt" / "bin" / "ssh-keyscan", "");
  EXPECT_EQ(g.open_ssh_tool("ssh-keyscan"), dir / "opt" / "bin" / "ssh-keyscan");
  EXPECT_EQ((Git{"git", std::nullopt}.open_ssh_tool("ssh")), "ssh");
}

TEST(Discovery, TheRealGitAndItsVersion) {
  auto g = git();
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_TRUE(g->path_env && g->path_env->starts_with(g->path.parent_path().string()));
  auto version = git_version();
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_TRUE(version->starts_with("git version ")) << *version;
  EXPECT_FALSE(version->ends_with('\n'));
}

}  // namespace
}  // namespace zq::gitops
