// The built-in agent through the headless driver, with the real OpenSSH
// tools as its clients: ssh-add, ssh-keygen -Y, and ssh and git against a
// private sshd on a free loopback port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"
#include "ssh_keygen.hpp"
#include "sshd_fixture.hpp"

extern char** environ;

namespace zq::app::test {
namespace {

using namespace std::chrono_literals;
using zq::test::CmdDriver;
using J = CmdDriver::Json;
namespace kg = zq::ssh::test;
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::string first_two_fields(const std::string& line) { return line.substr(0, line.find(' ', line.find(' ') + 1)); }

struct AgentDriver : ::testing::Test {
  TempDir data;
  fs::path home = data.path() / "home";
  fs::path keys = data.path() / "keys";
  fs::path sock = data.path() / "agent.sock";
  std::optional<std::string> saved_home;
  std::optional<CmdDriver> d;
  std::vector<J> seen;  // every driver line so far
  // Keys by their vault name, in the order the agent offers them.
  std::vector<std::pair<std::string, std::string>> made;  // (name, private key file)

  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_home = h;
    fs::create_directories(home / ".ssh");
    fs::create_directories(keys);
    ::setenv("HOME", home.c_str(), 1);  // the driver's known_hosts
    ::unsetenv("XDG_RUNTIME_DIR");      // the socket beside the vault file
  }
  void TearDown() override {
    d.reset();
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  }

  void start(const std::string& confirm) {
    d.emplace(ZQ_TORVANEL_CMD, data.path(), std::nullopt,
              std::vector<std::string>{"--cheap-kdf", "--ssh-agent", "--confirm", confirm, "--confirm-ms", "20000",
                                       "--unlock-ms", "20000"});
    auto r = call("create_vault", {{"password", "correct horse"}, {"email", "me@example.com"}, {"withRecoveryCode", false}});
    ASSERT_TRUE(r.ok());
    for (int i = 0; i < 2000 && !fs::exists(sock); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(fs::exists(sock));
  }
  CmdDriver::Reply call(const std::string& cmd, const J& args = J::object()) {
    auto r = d->call(cmd, args);
    seen.insert(seen.end(), r.lines.begin(), r.lines.end());
    return r;
  }
  // Adds keys made by ssh-keygen; the agent offers them sorted by name.
  void add_keys() {
    struct Spec {
      const char* name;
      const char* type;
      int bits;
    };
    for (const Spec& s : {Spec{"A-ed25519", "ed25519", 0}, Spec{"b-ecdsa", "ecdsa", 256}, Spec{"c-rsa", "rsa", 3072}}) {
      const std::string file = (keys / s.name).string();
      ASSERT_EQ(kg::run("ssh-keygen -q -t " + std::string(s.type) + (s.bits ? " -b " + std::to_string(s.bits) : "") +
                        " -N '' -C x -f " + kg::q(file) + " </dev/null")
                    .status,
                0);
      auto r = call("ssh_import", {{"path", file}, {"name", s.name}});
      ASSERT_TRUE(r.ok()) << r.error->dump();
      made.emplace_back(s.name, file);
    }
  }
  std::string agent_env() const { return "SSH_AUTH_SOCK=" + kg::q(sock.string()) + " "; }
  kg::Run agent_run(const std::string& cmd) { return kg::run(agent_env() + cmd); }

  // The confirmation requests the stand-in answered so far.
  std::vector<J> requests() {
    call("ssh_confirm_pending");
    return zq::test::confirm_requests(seen);
  }
  bool saw_event(const std::string& name) {
    for (const auto& l : seen)
      if (l.contains("event") && l["event"] == name) return true;
    return false;
  }
};

TEST_F(AgentDriver, ListsSignsAndRefusesChangesWithTheOpenSshTools) {
  start("once");
  add_keys();

  auto listed = agent_run("ssh-add -L");
  ASSERT_EQ(listed.status, 0);
  auto lines = lines_of(listed.out);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(first_two_fields(lines[i]), first_two_fields(kg::trim(kg::read_file(made[i].second + ".pub"))));
    EXPECT_EQ(lines[i].substr(lines[i].rfind(' ') + 1), made[i].first);
  }
  auto fingerprints = lines_of(agent_run("ssh-add -l -E sha256").out);
  ASSERT_EQ(fingerprints.size(), 3u);
  EXPECT_NE(fingerprints[1].find(kg::keygen_fingerprint(made[1].second)), std::string::npos);

  // -T signs with each key's default algorithm: ssh-rsa means SHA-1, refused.
  EXPECT_EQ(agent_run("ssh-add -T " + kg::q(made[0].second + ".pub")).status, 0);
  EXPECT_EQ(agent_run("ssh-add -T " + kg::q(made[1].second + ".pub")).status, 0);
  EXPECT_NE(agent_run("ssh-add -T " + kg::q(made[2].second + ".pub")).status, 0);

  // ssh-keygen -Y signs through the agent (RSA with SHA-512), and verifies.
  const std::string doc = (data.path() / "doc.txt").string();
  kg::write_file(doc, "signed text\n");
  for (const auto& [name, file] : made) {
    const std::string allowed = (data.path() / "allowed").string();
    kg::write_file(allowed, "me " + kg::trim(kg::read_file(file + ".pub")) + "\n");
    fs::remove(doc + ".sig");
    ASSERT_EQ(agent_run("ssh-keygen -Y sign -n file -f " + kg::q(file + ".pub") + " " + kg::q(doc)).status, 0) << name;
    EXPECT_EQ(kg::run("ssh-keygen -Y verify -f " + kg::q(allowed) + " -I me -n file -s " + kg::q(doc + ".sig") + " < " +
                      kg::q(doc))
                  .status,
              0)
        << name;
  }

  // Adding, deleting and locking through the protocol change nothing.
  const std::string askpass = (data.path() / "askpass").string();
  kg::write_file(askpass, "#!/bin/sh\necho pw\n");
  ::chmod(askpass.c_str(), 0755);
  const std::string with_askpass = "DISPLAY=:0 SSH_ASKPASS=" + kg::q(askpass) + " SSH_ASKPASS_REQUIRE=force ";
  EXPECT_NE(agent_run("ssh-add " + kg::q(made[0].second) + " </dev/null").status, 0);
  EXPECT_NE(agent_run("ssh-add -d " + kg::q(made[0].second + ".pub")).status, 0);
  EXPECT_NE(agent_run("ssh-add -D").status, 0);
  EXPECT_NE(kg::run(agent_env() + with_askpass + "ssh-add -x </dev/null").status, 0);
  EXPECT_EQ(lines_of(agent_run("ssh-add -L").out), lines);

  // Every signature was confirmed through the window's commands, and each
  // request named its client.
  auto reqs = requests();
  ASSERT_GE(reqs.size(), 5u);
  EXPECT_EQ(reqs[0]["key_name"], "A-ed25519");
  EXPECT_EQ(reqs[0]["commands"].back(), "ssh-add");  // the connecting process last
  EXPECT_EQ(reqs[0]["host"], nullptr);
  EXPECT_EQ(reqs[0]["forwarded"], false);
  EXPECT_TRUE(saw_event("agent-confirm"));
}

TEST_F(AgentDriver, ADeniedRequestSignsNothing) {
  start("deny");
  add_keys();
  EXPECT_NE(agent_run("ssh-add -T " + kg::q(made[0].second + ".pub")).status, 0);
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["key_name"], "A-ed25519");
}

// "Remember" holds for the program's file, not its name: a copy of
// ssh-keygen under the same name is asked about again.
TEST_F(AgentDriver, ARememberedAnswerIsKeptForTheExecutableFile) {
  start("remember");
  add_keys();
  const std::string doc = (data.path() / "doc.txt").string();
  kg::write_file(doc, "signed text\n");
  const std::string pub = made[0].second + ".pub";
  auto sign_with = [&](const std::string& keygen) {
    fs::remove(doc + ".sig");
    return agent_run(kg::q(keygen) + " -Y sign -n file -f " + kg::q(pub) + " " + kg::q(doc)).status;
  };
  const std::string real = fs::canonical(kg::trim(kg::run("command -v ssh-keygen").out)).string();
  const fs::path copy = data.path() / "bin" / "ssh-keygen";
  fs::create_directories(copy.parent_path());
  fs::copy_file(real, copy);
  ::chmod(copy.c_str(), 0755);

  ASSERT_EQ(sign_with(real), 0);
  ASSERT_EQ(sign_with(real), 0);  // remembered
  ASSERT_EQ(requests().size(), 1u);
  ASSERT_EQ(sign_with(copy.string()), 0);
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["origin"], reqs[1]["origin"]);  // the same label ...
  EXPECT_EQ(reqs[0]["exe"], real);                  // ... for two files
  EXPECT_EQ(reqs[1]["exe"], fs::canonical(copy).string());
}

TEST_F(AgentDriver, ALockedVaultHoldsTheListingUntilUnlockOrDismissal) {
  start("once");
  add_keys();
  ASSERT_TRUE(call("lock").ok());

  auto listing = std::async(std::launch::async, [&] { return agent_run("ssh-add -L"); });
  for (int i = 0; i < 2000 && !saw_event("agent-unlock"); ++i) {
    std::this_thread::sleep_for(5ms);
    call("ssh_confirm_pending");
  }
  ASSERT_TRUE(saw_event("agent-unlock"));
  bool shown = false;
  for (const auto& l : seen)
    if (l.contains("event") && l["event"] == "agent-unlock") {
      EXPECT_EQ(l["window"], "main");
      const std::string who = l["payload"].get<std::string>();
      EXPECT_TRUE(who.ends_with("ssh-add")) << who;
    } else if (l.contains("window") && l["window"]["op"] == "show_main") {
      shown = true;
    }
  EXPECT_TRUE(shown);
  ASSERT_TRUE(call("unlock_with_password", {{"password", "correct horse"}}).ok());
  auto unlocked = listing.get();
  EXPECT_EQ(unlocked.status, 0);
  EXPECT_EQ(lines_of(unlocked.out).size(), 3u);

  // Locked again: this time the user closes the main window.
  ASSERT_TRUE(call("lock").ok());
  seen.clear();
  listing = std::async(std::launch::async, [&] { return agent_run("ssh-add -L"); });
  for (int i = 0; i < 2000 && !saw_event("agent-unlock"); ++i) {
    std::this_thread::sleep_for(5ms);
    call("ssh_confirm_pending");
  }
  ASSERT_TRUE(saw_event("agent-unlock"));
  // The close has no answer of its own: a request follows it on the same write.
  d->send_line(std::string(R"({"window_close": "main"})") + "\n" + R"({"cmd": "ssh_confirm_pending"})");
  auto dismissed = listing.get();
  EXPECT_NE(dismissed.status, 0);
  EXPECT_NE(dismissed.out.find("The agent has no identities."), std::string::npos) << dismissed.out;
}

// Clients that connect and say nothing do not lock the others out: at the
// cap the connection idle longest makes room, so ssh-add is still answered.
TEST_F(AgentDriver, SilentConnectionsDoNotLockOutTheOpenSshTools) {
  start("once");
  add_keys();
  struct Held {
    std::vector<int> fds;
    ~Held() {
      for (int fd : fds) ::close(fd);
    }
  } silent;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
  for (int i = 0; i < 300; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    silent.fds.push_back(fd);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << i;
  }
  // The timeout makes an agent that never answers a failure, not a hang.
  auto listed = agent_run("timeout 60 ssh-add -l");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(lines_of(listed.out).size(), 3u);
}

// ---- against a private sshd ---------------------------------------------------------

TEST_F(AgentDriver, SshAndGitSignInThroughTheAgentAgainstALocalSshd) {
  if (!Sshd::available()) GTEST_SKIP() << "needs root and openssh-server";
  start("once");
  add_keys();

  Sshd sshd;
  std::string why;
  ASSERT_TRUE(sshd.start(data.path() / "sshd", kg::read_file(made[0].second + ".pub"), why)) << why;
  const fs::path dir = sshd.dir;
  const std::string host_key = sshd.host_key;

  // An unhashed known_hosts line names the host.
  const std::string port = std::to_string(sshd.port);
  const std::string known = (home / ".ssh" / "known_hosts").string();
  kg::write_file(known, "[127.0.0.1]:" + port + " " + kg::read_file(host_key + ".pub"));
  const std::string ssh = "ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" +
                          kg::q(known) + " -o IdentityAgent=" + kg::q(sock.string()) + " -p " + port;

  auto login = kg::run(ssh + " root@127.0.0.1 echo signed-in");
  EXPECT_EQ(kg::trim(login.out), "signed-in") << kg::read_file((dir / "sshd.log").string());
  auto reqs = requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back()["host"], "127.0.0.1:" + port);
  EXPECT_EQ(reqs.back()["forwarded"], false);
  EXPECT_EQ(reqs.back()["key_name"], "A-ed25519");

  // git over ssh to a bare repository there.
  const std::string bare = (data.path() / "remote.git").string();
  const std::string work = (data.path() / "work").string();
  ASSERT_EQ(kg::run("git init -q --bare " + kg::q(bare)).status, 0);
  const std::string git = "GIT_SSH_COMMAND=" + kg::q(ssh) + " git -c user.name=me -c user.email=me@test ";
  ASSERT_EQ(kg::run(git + "clone -q root@127.0.0.1:" + kg::q(bare) + " " + kg::q(work)).status, 0);
  kg::write_file(work + "/a.txt", "a\n");
  ASSERT_EQ(kg::run("cd " + kg::q(work) + " && git add a.txt && " + git + "commit -q -m a && " + git +
                    "push -q origin HEAD:main")
                .status,
            0);
  EXPECT_EQ(kg::trim(kg::run("git --git-dir=" + kg::q(bare) + " log --format=%s main").out), "a");

  // ssh -A: a signature asked for on the far side arrives marked forwarded.
  const std::size_t before = requests().size();
  auto far = kg::run(ssh + " -A root@127.0.0.1 " + kg::q("ssh-add -T " + made[0].second + ".pub && echo forwarded-ok"));
  EXPECT_EQ(kg::trim(far.out), "forwarded-ok");
  reqs = requests();
  ASSERT_GT(reqs.size(), before + 1);
  EXPECT_EQ(reqs.back()["forwarded"], true);
  EXPECT_EQ(reqs.back()["host"], "127.0.0.1:" + port);
}

}  // namespace
}  // namespace zq::app::test
