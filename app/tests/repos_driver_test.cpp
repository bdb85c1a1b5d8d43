// The repository commands through torvanel-cmd, as the pages call them:
// real git, local bare repositories, the dumb-HTTP git host with Basic
// authentication and a private sshd with a host key nobody trusts yet.

#include <pwd.h>

#include <zq/app/json.hpp>

#include "../../gitops/tests/test_support.hpp"
#include "cmd_driver.hpp"

namespace zq::app::test {
namespace {

namespace fs = std::filesystem;
namespace gt = gitops::testing;
using zq::test::CmdDriver;
using J = CmdDriver::Json;

// Environment that the command must see has to be set before start(), as the SSH test does with
// GIT_SSH_COMMAND. The driver is declared after tmp and so ends before its data directory is
// removed.
struct ReposDriver : ::testing::Test {
  gt::TempDir tmp;
  std::unique_ptr<CmdDriver> d;

  void start() {
    gt::use_private_home();
    d = std::make_unique<CmdDriver>(ZQ_TORVANEL_CMD, tmp / "data", std::nullopt, std::vector<std::string>{"--cheap-kdf"});
    ASSERT_TRUE(d->call("create_vault", {{"password", "pw"}, {"email", "me@example.com"}, {"withRecoveryCode", false}}).ok());
    // No background pass between the steps of a test.
    ASSERT_TRUE(d->call("update_settings_cmd", {{"patch", {{"repo_fetch_minutes", 0}}}}).ok());
  }

  // Gives the new id, or an empty string after a recorded failure, so the test runs on and reports
  // what follows from it.
  std::string create(const std::string& type, const J& data) {
    auto r = d->call("create_item", {{"itemType", type}, {"data", data}});
    EXPECT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
    return r.ok() ? (*r.value)["id"].get<std::string>() : std::string();
  }

  J row(const J& list, const std::string& id) {
    for (const auto& r : list["repos"])
      if (r["id"] == id) return r;
    return nullptr;
  }

  // Collects the dialogs a call asked for, in order, from the raw lines of its reply. The SSH test
  // uses their number to show that a batch asks only once.
  static std::vector<J> dialogs(const CmdDriver::Reply& r) {
    std::vector<J> out;
    for (const auto& l : r.lines)
      if (l.contains("dialog")) out.push_back(l["dialog"]);
    return out;
  }
};

TEST_F(ReposDriver, CloneTwoPullOneUnclonedOpenAndRefresh) {
  start();
  auto remote = gt::make_remote(tmp.path());
  // Three records share one remote, told apart only by name and so by folder. a and b are cloned;
  // c stays uncloned for the pull and open steps below.
  const std::string a = create("git_repo", {{"name", "a"}, {"url", remote.bare.string()}});
  const std::string b = create("git_repo", {{"name", "b"}, {"url", remote.bare.string()}});
  const std::string c = create("git_repo", {{"name", "c"}, {"url", remote.bare.string()}});

  // A relative root fails the whole call with an error. It is not counted as a failed repository
  // in a summary.
  auto relative = d->call("repo_run", {{"op", "clone"}, {"ids", {a}}, {"root", "code/here"}});
  ASSERT_TRUE(relative.error);
  EXPECT_EQ((*relative.error)["code"], "bad_request");
  EXPECT_EQ((*relative.error)["message"], "根目录必须是绝对路径");

  const fs::path root = tmp / "root";
  auto cloned = d->call("repo_run", {{"op", "clone"}, {"ids", {b, a}}, {"root", " " + root.string() + " "}});
  ASSERT_TRUE(cloned.ok()) << (cloned.error ? cloned.error->dump() : "");
  EXPECT_EQ(cloned.value->dump(),
            R"({"op":"clone","total":2,"updated":0,"up_to_date":0,"fetched":0,"cloned":2,"linked":0,"skipped":0,"failed":0})");
  // The root of a clone run is remembered in the settings, without the spaces it was passed with.
  EXPECT_EQ((*d->call("get_settings").value)["repo_root"], root.string());

  // Opening progress, per repository "running" then its result, closing
  // summary, then the list changed.
  std::vector<J> evs;
  // Keeps events whose name begins with "repo" and drops the rest, so that first, last and last
  // but one have fixed meanings below.
  for (const auto& e : cloned.events)
    if (e["event"].get<std::string>().rfind("repo", 0) == 0) evs.push_back(e);
  // The opening, closing and per-repository events make at least this many, and the positions read
  // below are then in range.
  ASSERT_GE(evs.size(), 8u);
  EXPECT_EQ(evs.front()["event"], "repo-batch");
  EXPECT_EQ(evs.front()["payload"].dump(), R"({"progress":{"op":"clone","total":2,"done":0,"background":false},"summary":null})");
  EXPECT_EQ(evs[evs.size() - 2]["payload"]["summary"]["cloned"], 2);
  EXPECT_TRUE(evs[evs.size() - 2]["payload"]["progress"].is_null());
  EXPECT_EQ(evs.back()["event"], "repos-changed");
  // Looks for the first "running" and the last finished event of each id. The order is checked per
  // repository, so the events of two clones may be interleaved.
  for (const auto& id : {a, b}) {
    int started = -1, ended = -1;
    for (std::size_t i = 0; i < evs.size(); ++i) {
      if (evs[i]["event"] != "repo-progress" || evs[i]["payload"]["id"] != id) continue;
      if (evs[i]["payload"]["running"] == "clone" && started < 0) started = static_cast<int>(i);
      if (evs[i]["payload"]["running"].is_null()) ended = static_cast<int>(i);
    }
    // Index 0 is the opening batch event, so nothing may start before position 1.
    ASSERT_GE(started, 1) << id;
    ASSERT_GT(ended, started) << id;
    EXPECT_EQ(evs[ended]["payload"]["last_op"]["outcome"]["kind"], "cloned");
    EXPECT_EQ(evs[ended]["payload"]["state"], "ok");
    EXPECT_EQ(evs[ended + 1]["event"], "repo-batch");  // each result moves the progress on
  }

  auto list = d->call("repo_list");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(row(*list.value, a)["local_path"], (root / "a").string());
  EXPECT_EQ(row(*list.value, b)["local_path"], (root / "b").string());
  // c has never been cloned; its target comes from the root remembered by the run for the other
  // two.
  EXPECT_EQ(row(*list.value, c)["clone_target"], (root / "c").string());
  EXPECT_EQ(row(*list.value, a)["status"]["branch"], "main");
  EXPECT_TRUE((*list.value)["git_version"].is_string());

  // A pull of an uncloned repository counts in the summary, not the progress.
  auto pulled = d->call("repo_run", {{"op", "pull"}, {"ids", {c, a}}, {"root", "  "}});
  ASSERT_TRUE(pulled.ok());
  EXPECT_EQ((*pulled.value)["total"], 2);
  EXPECT_EQ((*pulled.value)["up_to_date"], 1);
  EXPECT_EQ((*pulled.value)["skipped"], 1);
  // The reply counts both ids, but the progress total is 1 because only a has work to do.
  EXPECT_EQ(pulled.own_events().front()["payload"]["progress"]["total"], 1);
  // The pull passed a blank root, which must not overwrite the remembered one.
  EXPECT_EQ((*d->call("get_settings").value)["repo_root"], root.string());
  auto after = d->call("repo_list");
  // A skipped repository still gets a last_op, so its row can tell the user why nothing happened.
  EXPECT_EQ(row(*after.value, c)["last_op"]["outcome"].dump(),
            R"({"kind":"skipped","reason":"not_cloned","message":"本机还没有 clone"})");

  // An id that belongs to no repository is passed over and does not fail the refresh.
  auto refreshed = d->call("repo_refresh", {{"ids", {a, "nobody"}}});
  ASSERT_TRUE(refreshed.ok());
  EXPECT_TRUE(refreshed.value->is_null());
  EXPECT_EQ(refreshed.own_events().back()["event"], "repos-changed");

  // Two different refusals are checked here: c has no folder recorded, while b has one recorded
  // that is deleted just before it is opened.
  auto not_cloned = d->call("repo_open", {{"id", c}, {"target", "folder"}});
  EXPECT_EQ((*not_cloned.error)["code"], "not_cloned");
  EXPECT_EQ((*not_cloned.error)["message"], "本机还没有 clone 这个仓库");
  auto opened = d->call("repo_open", {{"id", a}, {"target", "terminal"}});
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(opened.opened.size(), 1u);
  EXPECT_EQ(opened.opened[0]["path"], (root / "a").string());
  fs::remove_all(root / "b");
  auto missing = d->call("repo_open", {{"id", b}, {"target", "editor"}});
  EXPECT_EQ((*missing.error)["code"], "missing");
  EXPECT_EQ((*missing.error)["message"], "本地路径不存在：" + (root / "b").string());
  EXPECT_FALSE(d->call("repo_open", {{"id", a}, {"target", "browser"}}).ok());
}

TEST_F(ReposDriver, HttpsCloneGetsTheTokenOnlyOnItsHost) {
  constexpr const char* kToken = "s3cret-token";
  auto remote = gt::make_remote(tmp.path());
  // The server only hands out files, so git needs the prepared reference list that this command
  // writes; without it the clone could not find the branches.
  gt::sh("git -C " + gt::q(remote.bare) + " update-server-info");
  gt::Server server({"/usr/bin/python3", std::string(ZQ_SOURCE_DIR) + "/tests/fixtures/git_http_server.py",
                     tmp.path().string(), "x-access-token", kToken},
                    tmp / "http.log");
  ASSERT_TRUE(server.started());
  // The server prints the port it chose as its first line, and reading it also waits until it is
  // up. Its log explains an empty answer.
  const std::string port = server.read_line();
  ASSERT_FALSE(port.empty()) << gt::read_file(tmp / "http.log");
  const std::string base = "http://127.0.0.1:" + port;
  const std::string url = base + "/origin.git";

  start();
  const std::string right = create("api_key", {{"name", "mine"}, {"provider", "github"}, {"key", kToken}, {"base_url", base}});
  // Holds the same valid token but for another host. The failure of the second clone can thus come
  // only from the token being withheld, not from a wrong one.
  const std::string wrong = create("api_key", {{"name", "other"}, {"provider", "github"}, {"key", kToken},
                                               {"base_url", "https://git.example.com"}});
  const std::string ok = create("git_repo", {{"name", "ok"}, {"url", url}, {"auth_ref", right}});
  const std::string refused = create("git_repo", {{"name", "refused"}, {"url", url}, {"auth_ref", wrong}});

  // Both clones run in one batch: one refusal neither fails the call nor stops the other
  // repository.
  auto r = d->call("repo_run", {{"op", "clone"}, {"ids", {ok, refused}}, {"root", (tmp / "root").string()}});
  ASSERT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
  EXPECT_EQ((*r.value)["cloned"], 1);
  EXPECT_EQ((*r.value)["failed"], 1);
  EXPECT_TRUE(fs::exists(tmp / "root" / "ok" / "README"));
  auto list = d->call("repo_list");
  EXPECT_EQ(row(*list.value, ok)["last_op"]["outcome"]["kind"], "cloned") << row(*list.value, ok).dump();
  EXPECT_EQ(row(*list.value, refused)["last_op"]["outcome"]["kind"], "failed");
  // A failed clone must leave no folder recorded, or the row would look cloned.
  EXPECT_TRUE(row(*list.value, refused)["local_path"].is_null());
}

// A private sshd on a loopback port with its own host key; ssh reads its
// known hosts from the test's HOME, where a trusted key is written.
TEST_F(ReposDriver, UnknownSshHostAskedOncePerBatch) {
  if (!fs::exists("/usr/sbin/sshd")) GTEST_SKIP() << "no sshd";
  gt::use_private_home();
  auto remote = gt::make_remote(tmp.path());
  // As root, sshd refuses to start without its privilege separation directory, which may be absent
  // where no system sshd has run.
  if (::geteuid() == 0) fs::create_directories("/run/sshd");
  gt::sh("ssh-keygen -q -t ed25519 -N '' -C host -f " + gt::q(tmp / "host_key"));
  gt::sh("ssh-keygen -q -t ed25519 -N '' -C client -f " + gt::q(tmp / "client_key"));
  fs::copy_file(tmp / "client_key.pub", tmp / "authorized_keys");
  const auto port = gt::free_port();
  // StrictModes is off because the key file lies in a temporary directory whose permissions sshd
  // might reject. Root may log in by key, so that the test also works when run as root.
  gt::write_file(tmp / "sshd_config",
                 "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\n"
                 "HostKey " + (tmp / "host_key").string() + "\n"
                 "AuthorizedKeysFile " + (tmp / "authorized_keys").string() + "\n"
                 "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                 "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nPidFile none\n");
  // With -D sshd stays in the foreground, so the Server object holds the real process and not a
  // parent that has already exited; -e sends its messages to the log.
  gt::Server sshd({"/usr/sbin/sshd", "-D", "-e", "-f", (tmp / "sshd_config").string()}, tmp / "sshd.log");
  ASSERT_TRUE(sshd.started());
  ASSERT_TRUE(gt::wait_for_port(port)) << gt::read_file(tmp / "sshd.log");
  const fs::path known_hosts = fs::path(std::getenv("HOME")) / ".ssh" / "known_hosts";
  // The host must be unknown at the start, otherwise no question would be asked.
  fs::remove(known_hosts);
  ::setenv("GIT_SSH_COMMAND",
           ("ssh -F /dev/null -i " + (tmp / "client_key").string() + " -o IdentitiesOnly=yes -o UserKnownHostsFile=" +
            known_hosts.string() + " -o GlobalKnownHostsFile=/dev/null")
               .c_str(),
           1);
  // An sshd without root rights can log in only the user it runs as, so the URL has to name the
  // current user.
  const passwd* pw = ::getpwuid(::geteuid());
  const std::string url =
      "ssh://" + std::string(pw->pw_name) + "@127.0.0.1:" + std::to_string(port) + remote.bare.string();

  // Comes after the environment is set, so that the command and the git it runs inherit the ssh
  // options.
  start();
  const std::string one = create("git_repo", {{"name", "one"}, {"url", url}});
  const std::string two = create("git_repo", {{"name", "two"}, {"url", url}});
  const J ids = {one, two};
  const std::string root = (tmp / "root").string();

  // Nobody answers: the one question counts as declined for both clones.
  auto declined = d->call("repo_run", {{"op", "clone"}, {"ids", ids}, {"root", root}});
  ASSERT_TRUE(declined.ok());
  EXPECT_EQ((*declined.value)["failed"], 2);
  auto asked = dialogs(declined);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["kind"], "message");
  EXPECT_EQ(asked[0]["level"], "warning");
  EXPECT_EQ(asked[0]["title"], "信任 SSH 主机？");
  EXPECT_EQ(asked[0]["parent"], "main");
  EXPECT_EQ(asked[0]["buttons"], (J{"信任并重试", "取消"}));
  const std::string message = asked[0]["message"];
  // Compares only the beginning, up to "SHA256:", since the host key is made anew in each run and
  // its fingerprint differs.
  EXPECT_EQ(message.rfind("第一次通过 SSH 连接 127.0.0.1:" + std::to_string(port) + "。\n\n服务器主机密钥指纹：\nED25519  SHA256:", 0), 0u)
      << message;
  EXPECT_NE(message.find("\n\n请先与服务器管理员或服务器官网公布的指纹核对；只有一致时才继续。\n\n信任后会写入 known_hosts，并自动重试 Clone。"),
            std::string::npos);
  // Declining must write nothing; otherwise the next batch would connect without asking.
  EXPECT_FALSE(fs::exists(known_hosts));

  // A new batch asks again; trusting once lets both clones through.
  d->queue_dialog_answer("信任并重试");
  // No root is passed: the one from the declined run was remembered even though both of its clones
  // failed.
  auto trusted = d->call("repo_run", {{"op", "clone"}, {"ids", ids}});
  ASSERT_TRUE(trusted.ok());
  EXPECT_EQ((*trusted.value)["cloned"], 2) << trusted.value->dump() << gt::read_file(tmp / "sshd.log");
  EXPECT_EQ(dialogs(trusted).size(), 1u);
  // A host on a port other than 22 is stored as "[address]:port". An entry without the port would
  // not match the next connection.
  EXPECT_NE(gt::read_file(known_hosts).find("[127.0.0.1]:" + std::to_string(port) + " ssh-ed25519 "), std::string::npos);
  ::unsetenv("GIT_SSH_COMMAND");
}

}  // namespace
}  // namespace zq::app::test
