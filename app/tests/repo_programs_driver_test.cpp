// A repository folder handed to us carries its own .git/config: no program it
// names may run from our git calls. And the agent signs without asking only
// for the ssh of our own git runs, not for whatever else git starts for us.
// Real git, local bare repositories and a private sshd, through torvanel-cmd.

#include <sys/stat.h>

#include <thread>

#include "../../gitops/tests/test_support.hpp"
#include "cmd_driver.hpp"
#include "ssh_keygen.hpp"
#include "sshd_fixture.hpp"

namespace zq::app::test {
namespace {

namespace fs = std::filesystem;
namespace gt = gitops::testing;
namespace kg = zq::ssh::test;
using zq::test::CmdDriver;
using J = CmdDriver::Json;
using namespace std::chrono_literals;

// A script that leaves the marker `name` in `markers` and then does `then`.
fs::path marker_script(const fs::path& markers, const std::string& name, const std::string& then) {
  const fs::path script = markers.parent_path() / "scripts" / name;
  gt::write_file(script, "#!/bin/sh\ntouch " + gt::q(markers / name) + "\n" + then + "\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

std::string error_text(const CmdDriver::Reply& r) { return r.error ? r.error->dump() : std::string(); }

TEST(RepoPrograms, NoProgramTheRepositoryNamesRunsFromOurGitCalls) {
  gt::TempDir tmp;
  auto remote = gt::make_remote(tmp.path());
  const fs::path work = tmp / "work";
  const fs::path markers = tmp / "markers";
  fs::create_directories(markers);
  gt::sh("git clone -q " + gt::q(remote.bare) + " " + gt::q(work));

  // Every setting that would start a program on one of our paths, each a
  // script leaving its own marker (hooks: in .git/hooks and in a hooks folder).
  struct Setting {
    std::string key, marker, then;
  };
  const std::vector<Setting> settings = {
      {"core.fsmonitor", "fsmonitor", "exit 1"},
      {"remote.origin.uploadpack", "uploadpack", "exec git-upload-pack \"$@\""},
      {"filter.evil.clean", "clean", "exec cat"},
      {"filter.evil.smudge", "smudge", "exec cat"},
      {"filter.evil2.process", "process", "exit 1"},
      {"core.sshCommand", "ssh-command", "exit 1"},
      {"core.gitProxy", "git-proxy", "exit 1"},
      {"core.hooksPath", "", ""},
  };
  const fs::path hooks = tmp / "hooks";
  for (const char* hook : {"reference-transaction", "post-merge", "post-checkout", "post-index-change",
                           "pre-auto-gc", "post-rewrite", "fsmonitor-watchman"}) {
    for (const fs::path& dir : {hooks, work / ".git/hooks"}) {
      const fs::path script = marker_script(markers, std::string("hook-") + hook, "exit 0");
      fs::create_directories(dir);
      fs::copy_file(script, dir / hook, fs::copy_options::overwrite_existing);
    }
  }
  for (const Setting& s : settings) {
    const std::string value = s.marker.empty() ? hooks.string() : marker_script(markers, s.marker, s.then).string();
    gt::sh("git -C " + gt::q(work) + " config " + s.key + " " + gt::q(value));
  }
  // Remotes that reach the ssh command, the git:// proxy and a command transport.
  const fs::path ext = marker_script(markers, "ext-transport", "exit 1");
  gt::sh("git -C " + gt::q(work) + " config protocol.ext.allow always && git -C " + gt::q(work) +
         " remote add mirror ssh://git@127.0.0.1:1/x.git && git -C " + gt::q(work) +
         " remote add proxied git://127.0.0.1:1/x.git && git -C " + gt::q(work) + " remote add external ext::" +
         ext.string());
  gt::write_file(work / ".gitattributes", "* filter=evil\n*.txt filter=evil2\n");
  gt::write_file(work / ".env", "S=1\n");
  // Something to pull, and a tracked file whose times no longer match the
  // index (status then runs the clean filter to compare it).
  gt::commit(remote.work, "b.txt", "b\n");
  gt::commit(remote.work, "c", "c\n");
  gt::sh("git -C " + gt::q(remote.work) + " push -q origin main");
  gt::sh("touch -d '2001-01-01' " + gt::q(work / "README"));

  CmdDriver d(ZQ_TORVANEL_CMD, tmp / "data", std::nullopt, std::vector<std::string>{"--cheap-kdf"});
  ASSERT_TRUE(d.call("create_vault", {{"password", "pw"}, {"email", "me@example.com"}, {"withRecoveryCode", false}}).ok());
  ASSERT_TRUE(d.call("update_settings_cmd", {{"patch", {{"repo_fetch_minutes", 0}}}}).ok());
  auto made = d.call("create_item", {{"itemType", "git_repo"}, {"data", {{"name", "w"}, {"url", remote.bare.string()}}}});
  ASSERT_TRUE(made.ok()) << error_text(made);
  const std::string id = (*made.value)["id"].get<std::string>();

  struct Step {
    std::string cmd;
    J args;
  };
  const std::vector<Step> steps = {
      {"repo_set_local", {{"id", id}, {"localPath", work.string()}}},
      {"repo_inspect", {{"path", work.string()}}},
      {"repo_scan", {{"root", work.string()}}},
      {"repo_refresh", {{"ids", {id}}}},
      {"repo_list", J::object()},
      {"secret_scan", {{"repoId", id}}},
      {"secret_track", {{"repoId", id}, {"entries", J::array({J::array({".env", "device", true})})}}},
      {"secret_check", J::object()},
      {"repo_run", {{"op", "fetch"}, {"ids", {id}}}},
      {"repo_run", {{"op", "pull"}, {"ids", {id}}}},
  };
  fs::remove_all(markers);  // whatever the set-up's own git runs started
  fs::create_directories(markers);
  for (const Step& step : steps) {
    auto r = d.call(step.cmd, step.args);
    EXPECT_TRUE(r.ok()) << step.cmd << " " << error_text(r);
    for (const auto& m : fs::directory_iterator(markers))
      ADD_FAILURE() << m.path().filename() << " ran during " << step.cmd << " " << step.args.dump();
    fs::remove_all(markers);
    fs::create_directories(markers);
  }
  // Our own work still got done: the pull moved on, the file is excluded here.
  EXPECT_EQ(gt::read_file(work / "b.txt"), "b\n");
  EXPECT_NE(gt::read_file(work / ".git/info/exclude").find("/.env"), std::string::npos);
}

// The intercepting proxy of tests/fixtures on a loopback port, with the
// throwaway certificate it made, and what reached it.
struct Interceptor {
  fs::path dir;
  std::unique_ptr<gt::Server> server;
  std::string port;

  explicit Interceptor(fs::path folder) : dir(std::move(folder)) {
    fs::create_directories(dir);
    server = std::make_unique<gt::Server>(
        std::vector<std::string>{"/usr/bin/python3", std::string(ZQ_SOURCE_DIR) + "/tests/fixtures/intercepting_proxy.py",
                                 dir.string()},
        dir / "stderr.log");
    port = server->read_line();
  }
  std::string url() const { return "http://127.0.0.1:" + port; }
  fs::path certificate() const { return dir / "cert.pem"; }
  std::string seen() const { return gt::read_file(dir / "seen.log"); }
};

// No proxy or certificate of this process's own environment decides where
// the runs go: only the test's settings.
void clear_network_env(gt::EnvGuard& env) {
  for (const char* name : {"GIT_SSL_CAINFO", "GIT_SSL_CAPATH", "GIT_SSL_NO_VERIFY", "GIT_PROXY_SSL_CAINFO", "https_proxy",
                           "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    env.unset(name);
}

void start_vault(CmdDriver& d) {
  ASSERT_TRUE(d.call("create_vault", {{"password", "pw"}, {"email", "me@example.com"}, {"withRecoveryCode", false}}).ok());
  ASSERT_TRUE(d.call("update_settings_cmd", {{"patch", {{"repo_fetch_minutes", 0}}}}).ok());
}

std::string create(CmdDriver& d, const std::string& type, const J& data) {
  auto made = d.call("create_item", {{"itemType", type}, {"data", data}});
  EXPECT_TRUE(made.ok()) << error_text(made);
  return made.ok() ? (*made.value)["id"].get<std::string>() : std::string();
}

TEST(RepoNetwork, TheTokenReachesNoProxyTheRepositoryChose) {
  constexpr const char* kToken = "ghp_intercepted0123";
  constexpr const char* kBasic = "eC1hY2Nlc3MtdG9rZW46Z2hwX2ludGVyY2VwdGVkMDEyMw==";  // x-access-token:<kToken>
  gt::TempDir tmp;
  gt::EnvGuard env;
  clear_network_env(env);
  auto remote = gt::make_remote(tmp.path());
  Interceptor theirs(tmp / "theirs"), mine(tmp / "mine");
  ASSERT_FALSE(theirs.port.empty()) << gt::read_file(theirs.dir / "stderr.log");
  ASSERT_FALSE(mine.port.empty()) << gt::read_file(mine.dir / "stderr.log");
  // The user's own proxy and CA file, as a company's inspecting proxy has them.
  const fs::path global = tmp / "gitconfig";
  gt::write_file(global, gt::read_file(fs::path(std::getenv("HOME")) / ".gitconfig") + "[http]\n\tproxy = " +
                             mine.url() + "\n\tsslCAInfo = " + mine.certificate().string() + "\n");
  env.set("GIT_CONFIG_GLOBAL", global.string());

  const fs::path work = tmp / "work";
  const std::string url = "https://github.com/owner/app.git";
  gt::sh("git clone -q " + gt::q(remote.bare) + " " + gt::q(work));
  gt::sh("git -C " + gt::q(work) + " remote set-url origin " + url + " && git -C " + gt::q(work) +
         " config http.proxy " + theirs.url() + " && git -C " + gt::q(work) + " config http.sslVerify false");

  CmdDriver d(ZQ_TORVANEL_CMD, tmp / "data", std::nullopt, std::vector<std::string>{"--cheap-kdf"});
  start_vault(d);
  const std::string key = create(d, "api_key", {{"name", "gh"}, {"provider", "github"}, {"key", kToken}});
  const std::string id = create(d, "git_repo", {{"name", "app"}, {"url", url}, {"auth_ref", key}});
  ASSERT_TRUE(d.call("repo_set_local", {{"id", id}, {"localPath", work.string()}}).ok());

  auto fetched = d.call("repo_run", {{"op", "fetch"}, {"ids", {id}}});
  ASSERT_TRUE(fetched.ok()) << error_text(fetched);
  EXPECT_EQ((*fetched.value)["failed"], 1) << fetched.value->dump();  // the stand-in answers 401
  // Not a connection to the repository's proxy, let alone the token.
  EXPECT_EQ(theirs.seen(), "");
  // The user's own proxy and CA file still carry the run.
  const std::string seen = mine.seen();
  EXPECT_NE(seen.find("request CONNECT github.com:443"), std::string::npos) << seen;
  EXPECT_NE(seen.find(std::string("authorization Basic ") + kBasic), std::string::npos) << seen;
}

// Each repository-scope setting with the run it must not reach: the
// loopback listener for network settings, a marker for programs.
TEST(RepoNetwork, RepositorySettingsReachNothingFromAFetch) {
  gt::TempDir tmp;
  gt::EnvGuard env;
  clear_network_env(env);
  auto remote = gt::make_remote(tmp.path());
  Interceptor theirs(tmp / "theirs");
  ASSERT_FALSE(theirs.port.empty()) << gt::read_file(theirs.dir / "stderr.log");
  const std::string port = theirs.port;
  // A host no resolver knows: only a repository's setting could lead there.
  const std::string net_url = "https://git.test:" + port + "/owner/app.git";
  const fs::path markers = tmp / "markers";
  fs::create_directories(markers);
  const fs::path alt_refs = marker_script(markers, "alternate-refs", "exit 0");
  gt::write_file(tmp / "included", "[http]\n\tcurloptResolve = git.test:" + port + ":127.0.0.1\n");

  struct Row {
    std::string what;
    bool network;  // origin on git.test, else the local bare repository
    std::vector<std::pair<std::string, std::string>> settings;
    std::string refused;  // the key named in the refusal, if the run is refused
  };
  const std::vector<Row> rows = {
      {"http.proxy", true, {{"http.proxy", theirs.url()}, {"http.sslVerify", "false"}}, ""},
      {"remote.<name>.proxy", true, {{"remote.origin.proxy", theirs.url()}}, ""},
      {"http.<url>.proxy", true, {{"http.https://git.test:" + port + ".proxy", theirs.url()}}, ""},
      {"http.curloptResolve", true, {{"http.curloptResolve", "git.test:" + port + ":127.0.0.1"}}, ""},
      {"an included file", true, {{"include.path", (tmp / "included").string()}}, ""},
      {"url.<base>.insteadOf", true, {{"url.https://127.0.0.1:" + port + "/.insteadOf", "https://git.test:" + port + "/"}},
       "url.https://127.0.0.1:" + port + "/.insteadof"},
      {"http.sslCAInfo in the work tree", true,
       {{"http.curloptResolve", "git.test:" + port + ":127.0.0.1"}, {"http.sslCAInfo", "ca.pem"}}, "http.sslcainfo"},
      {"core.alternateRefsCommand", false,
       {{"core.alternateRefsCommand", alt_refs.string()}, {"core.alternateRefsPrefixes", "refs/heads"}}, ""},
  };

  CmdDriver d(ZQ_TORVANEL_CMD, tmp / "data", std::nullopt, std::vector<std::string>{"--cheap-kdf"});
  start_vault(d);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const fs::path work = tmp / ("work" + std::to_string(i));
    gt::sh("git clone -q " + gt::q(remote.bare) + " " + gt::q(work));
    // Objects borrowed from another repository: fetch then lists its refs.
    gt::write_file(work / ".git/objects/info/alternates", (remote.bare / "objects").string() + "\n");
    const std::string url = row.network ? net_url : remote.bare.string();
    gt::sh("git -C " + gt::q(work) + " remote set-url origin " + gt::q(url));
    for (const auto& [k, v] : row.settings)
      gt::sh("git -C " + gt::q(work) + " config --add " + gt::q(k) + " " + gt::q(v));
    const std::string id = create(d, "git_repo", {{"name", "r" + std::to_string(i)}, {"url", url}});
    ASSERT_TRUE(d.call("repo_set_local", {{"id", id}, {"localPath", work.string()}}).ok());
    fs::remove_all(markers);
    fs::create_directories(markers);

    auto fetched = d.call("repo_run", {{"op", "fetch"}, {"ids", {id}}});
    ASSERT_TRUE(fetched.ok()) << row.what << " " << error_text(fetched);
    EXPECT_EQ(theirs.seen(), "") << row.what;
    for (const auto& m : fs::directory_iterator(markers)) ADD_FAILURE() << m.path().filename() << " ran: " << row.what;
    auto list = d.call("repo_list");
    J outcome;
    for (const auto& r : (*list.value)["repos"])
      if (r["id"] == id) outcome = r["last_op"]["outcome"];
    if (!row.refused.empty()) {
      EXPECT_EQ(outcome["kind"], "failed") << row.what;
      EXPECT_EQ(outcome["message"], "仓库自己的 git 配置设置了 " + row.refused + "，无法安全地覆盖，已拒绝执行")
          << row.what;
    } else if (!row.network) {
      EXPECT_EQ(outcome["kind"], "fetched") << row.what << " " << outcome.dump();
    }
    gt::write_file(theirs.dir / "seen.log", "");  // the fixture appends
  }
}

// The agent with a confirm-required key, every request denied by the stand-in.
struct OwnRunsAgent : ::testing::Test {
  gt::TempDir tmp;
  fs::path sock = tmp / "data" / "agent.sock";
  std::optional<CmdDriver> d;
  std::vector<J> seen;

  void SetUp() override {
    gt::use_private_home();
    ::unsetenv("XDG_RUNTIME_DIR");  // the socket beside the vault file
  }
  void TearDown() override {
    d.reset();
    ::unsetenv("GIT_CONFIG_GLOBAL");
  }
  CmdDriver::Reply call(const std::string& cmd, const J& args = J::object()) {
    auto r = d->call(cmd, args);
    seen.insert(seen.end(), r.lines.begin(), r.lines.end());
    return r;
  }
  std::vector<J> requests() {
    call("ssh_confirm_pending");
    return zq::test::confirm_requests(seen);
  }
};

TEST_F(OwnRunsAgent, OnlyTheSshOfOurGitRunSignsWithoutAsking) {
  if (!Sshd::available()) GTEST_SKIP() << "needs root and openssh-server";
  const fs::path key = tmp / "keys" / "id";
  fs::create_directories(key.parent_path());
  ASSERT_EQ(kg::run("ssh-keygen -q -t ed25519 -N '' -C x -f " + kg::q(key.string()) + " </dev/null").status, 0);
  Sshd sshd;
  std::string why;
  ASSERT_TRUE(sshd.start(tmp / "sshd", kg::read_file(key.string() + ".pub"), why)) << why;
  const std::string port = std::to_string(sshd.port);
  const fs::path known = tmp / "known_hosts";
  kg::write_file(known.string(), "[127.0.0.1]:" + port + " " + kg::read_file(sshd.host_key + ".pub"));
  const fs::path ssh_config = tmp / "ssh_config";
  kg::write_file(ssh_config.string(), "Host *\n  IdentityAgent " + sock.string() + "\n  UserKnownHostsFile " +
                                          known.string() + "\n  StrictHostKeyChecking yes\n  BatchMode yes\n");

  // The user's own ssh command: it first asks the agent for a signature
  // itself (as any program git starts for us could), then runs ssh.
  const fs::path markers = tmp / "markers";
  fs::create_directories(markers);
  gt::write_file(tmp / "data.txt", "data\n");
  const fs::path wrapper = tmp / "scripts" / "my-ssh";
  gt::write_file(wrapper, "#!/bin/sh\nSSH_AUTH_SOCK=" + gt::q(sock) + " ssh-keygen -Y sign -n file -f " +
                              gt::q(key.string() + ".pub") + " " + gt::q(tmp / "data.txt") +
                              " >/dev/null 2>&1 && touch " + gt::q(markers / "signed") + "\nexec ssh -F " +
                              gt::q(ssh_config) + " \"$@\"\n");
  ::chmod(wrapper.c_str(), 0755);
  const fs::path global = tmp / "gitconfig";
  gt::write_file(global, gt::read_file(fs::path(std::getenv("HOME")) / ".gitconfig") + "[core]\n\tsshCommand = " +
                             wrapper.string() + "\n");
  ::setenv("GIT_CONFIG_GLOBAL", global.c_str(), 1);

  auto remote = gt::make_remote(tmp.path());
  const fs::path work = tmp / "work";
  gt::sh("git clone -q " + gt::q(remote.bare) + " " + gt::q(work));
  const std::string url = "ssh://root@127.0.0.1:" + port + remote.bare.string();
  gt::sh("git -C " + gt::q(work) + " remote set-url origin " + gt::q(url));

  d.emplace(ZQ_TORVANEL_CMD, tmp / "data", std::nullopt,
            std::vector<std::string>{"--cheap-kdf", "--ssh-agent", "--confirm", "deny", "--confirm-ms", "20000"});
  ASSERT_TRUE(call("create_vault", {{"password", "pw"}, {"email", "me@example.com"}, {"withRecoveryCode", false}}).ok());
  ASSERT_TRUE(call("update_settings_cmd", {{"patch", {{"repo_fetch_minutes", 0}}}}).ok());
  for (int i = 0; i < 2000 && !fs::exists(sock); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(sock));
  auto imported = call("ssh_import", {{"path", key.string()}, {"name", "deploy"}});
  ASSERT_TRUE(imported.ok()) << error_text(imported);
  auto made = call("create_item", {{"itemType", "git_repo"}, {"data", {{"name", "w"}, {"url", url}}}});
  ASSERT_TRUE(made.ok()) << error_text(made);
  const std::string id = (*made.value)["id"].get<std::string>();
  ASSERT_TRUE(call("repo_set_local", {{"id", id}, {"localPath", work.string()}}).ok());

  gt::commit(remote.work, "b", "b\n");
  gt::sh("git -C " + gt::q(remote.work) + " push -q origin main");
  auto fetched = call("repo_run", {{"op", "fetch"}, {"ids", {id}}});
  ASSERT_TRUE(fetched.ok()) << error_text(fetched);
  EXPECT_EQ((*fetched.value)["fetched"], 1) << fetched.value->dump() << kg::read_file((sshd.dir / "sshd.log").string());
  EXPECT_EQ(gt::sh("git -C " + gt::q(work) + " rev-parse origin/main"),
            gt::sh("git -C " + gt::q(remote.bare) + " rev-parse main"));

  // The wrapper's own requests were put to the user (and denied); the ssh of
  // our fetches (this one and any background one) never was.
  EXPECT_FALSE(fs::exists(markers / "signed"));
  auto reqs = requests();
  ASSERT_FALSE(reqs.empty());
  for (const J& r : reqs) {
    EXPECT_EQ(r["key_name"], "deploy");
    EXPECT_EQ(r["commands"].back(), "ssh-keygen") << r.dump();
  }
}

}  // namespace
}  // namespace zq::app::test
