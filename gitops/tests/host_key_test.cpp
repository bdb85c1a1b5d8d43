// Host-key trust: the readers of tool output as tables, and the whole flow
// (unknown host → scan with the real OpenSSH tools → trust → retry) against a
// private sshd on a loopback port.

#include <zq/gitops/host_key.hpp>
#include <zq/gitops/ops.hpp>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace zq::gitops::ops {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to be in the namespace of
// Outcome. Failed comparisons then show JSON instead of raw bytes.
inline void PrintTo(const Outcome& o, std::ostream* os) { *os << o.to_json(); }
}  // namespace zq::gitops::ops

namespace zq::gitops::host_key {
namespace {
using namespace testing;
namespace fs = std::filesystem;
using ops::Auth;
using ops::Outcome;

// A changed key also ends in "Host key verification failed", so that sentence alone is not enough:
// the rows with a "changed" notice must give false, or the user would be offered the new key as if
// the host were merely unknown. The second row shows that case does not matter.
TEST(HostKeyText, UnknownHostIsOnlyAMissingKey) {
  const std::pair<GitError, bool> cases[] = {
      {GitError::Failed("Host key verification failed.\r\nfatal: Could not read from remote repository.", 128), true},
      {GitError::Failed("HOST KEY VERIFICATION FAILED", 128), true},
      {GitError::Failed("@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@\nHost key verification failed.", 128), false},
      {GitError::Failed("Host key for srv has changed and you have requested strict checking.\nHost key verification failed.", 128), false},
      {GitError::Failed("fatal: repository not found", 128), false},
      {GitError::Timeout(std::chrono::seconds(60)), false},
      {GitError::NotFound(), false},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(is_unknown_host(e), want) << e.stderr_text;
}

TEST(HostKeyText, ValidHostAndAddresses) {
  // Accepted hosts come back unchanged, including bare IPv6 and non-ASCII names.
  for (const char* ok : {"srv", "127.0.0.1", "::1", "例子.cn"}) EXPECT_EQ(valid_host(ok), ok);
  // A leading "-" would be read by the ssh tools as an option, and white space or control
  // characters would break the line-based formats. The last two entries are U+0085 and U+3000 in
  // UTF-8. Their literals are split before "b" because it is a hex digit and would otherwise join
  // the escape.
  for (const char* bad : {"", "-oProxyCommand=x", "a b", "a\tb", "a\x7f", "a\xC2\x85" "b", "a\xE3\x80\x80" "b"})
    EXPECT_EQ(valid_host(bad), std::nullopt) << bad;

  // nullopt as the port means that the address names none, which differs from naming 22. The
  // scp-like form has no port at all. An empty port, a bare "+", trailing letters and 70000, which
  // exceeds 65535, each refuse the whole address instead of falling back to a default.
  const std::pair<std::string, std::optional<Address>> cases[] = {
      {"git@srv:team/app", Address{"srv", std::nullopt}},
      {"  srv:team/app  ", Address{"srv", std::nullopt}},
      {"ssh://git@srv:2222/team/app", Address{"srv", 2222}},
      {"SSH://srv:+22/x", Address{"srv", 22}},
      {"ssh://[::1]:2200/x", Address{"::1", 2200}},
      {"ssh://[::1]/x", Address{"::1", std::nullopt}},
      {"ssh://u@srv", Address{"srv", std::nullopt}},
      {"https://srv/a/b", std::nullopt},
      {"file:///x", std::nullopt},
      {"ssh://git@-x/y", std::nullopt},
      {"git@-oProxyCommand=x:y", std::nullopt},
      {"C:\\x", std::nullopt},
      {"./a:b", std::nullopt},
      {"ssh://git@srv:/x", std::nullopt},
      {"ssh://git@srv:+/x", std::nullopt},
      {"ssh://git@srv:70000/x", std::nullopt},
      {"ssh://git@srv:22a/x", std::nullopt},
      {"ssh://[::1/x", std::nullopt},
      {"ssh://[::1]x/y", std::nullopt},
      {"ssh:///x", std::nullopt},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(read_address(address), want) << address;
}

TEST(HostKeyText, ToolOutputs) {
  // The first hostname line wins, so "other" is ignored.
  auto cfg = read_ssh_config("user root\nhostname srv.example\nport 2222\nhostkeyalias git-alias\nhostname other\n");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(*cfg, (SshTarget{"srv.example", 2222, "git-alias"}));
  // An unusable alias is dropped and the rest of the configuration still counts, while an unusable
  // hostname or port fails the whole read.
  EXPECT_EQ(read_ssh_config("hostname srv\nport 22\nhostkeyalias -bad\n"), (SshTarget{"srv", 22, std::nullopt}));
  EXPECT_EQ(read_ssh_config("port 22\n").error(), "SSH 配置里没有有效的主机名");
  // With both values absent, the hostname is the one reported.
  EXPECT_EQ(read_ssh_config("").error(), "SSH 配置里没有有效的主机名");
  EXPECT_EQ(read_ssh_config("hostname -oProxyCommand=x\nport 22\n").error(), "SSH 配置里没有有效的主机名");
  EXPECT_EQ(read_ssh_config("hostname srv\n").error(), "SSH 配置里没有有效的端口");
  EXPECT_EQ(read_ssh_config("hostname srv\nport 99999\n").error(), "SSH 配置里没有有效的端口");

  // Of the five lines, the comment, the blank one and the one with only two fields are dropped.
  // Fields beyond the third are kept.
  const auto lines = read_keyscan("# srv:22 SSH-2.0-OpenSSH_9.2\n\n  srv ssh-ed25519 AAAA1 \nsrv ssh-rsa\n[srv]:2222 ssh-rsa BBBB extra\n");
  EXPECT_EQ(lines, (std::vector<std::vector<std::string>>{{"srv", "ssh-ed25519", "AAAA1"},
                                                           {"[srv]:2222", "ssh-rsa", "BBBB", "extra"}}));
  // The key type comes from the closing parentheses and the hash from the second field, so a
  // comment with spaces in between does no harm. "lonely" has neither and is skipped.
  EXPECT_EQ(read_fingerprints("256 SHA256:abc srv (ED25519)\n\n3072 SHA256:def no comment (RSA)\nlonely\n"),
            (std::vector<std::string>{"ED25519  SHA256:abc", "RSA  SHA256:def"}));

  // known_hosts writes a host on port 22 bare and needs "[host]:port" for other ports. The label
  // shown to the user has the port in both cases.
  EXPECT_EQ(known_hosts_pattern("srv", 22), "srv");
  EXPECT_EQ(known_hosts_pattern("srv", 2222), "[srv]:2222");
  EXPECT_EQ(host_label("srv", 22), "srv:22");
  EXPECT_EQ(host_label("::1", 2200), "[::1]:2200");
  // A host that already has brackets does not get a second pair.
  EXPECT_EQ(host_label("[x]", 22), "[x]:22");

  // Only the first line with text is quoted, trimmed. If the tool printed nothing but white space,
  // the message ends after the description, without a dangling colon.
  EXPECT_EQ(command_error("/usr/bin/ssh", "\n  \nbad thing happened  \nsecond\n", "无法读取 SSH 主机配置"),
            "/usr/bin/ssh：无法读取 SSH 主机配置：bad thing happened");
  EXPECT_EQ(command_error("ssh-keygen", " \n", "无法计算主机密钥指纹"), "ssh-keygen：无法计算主机密钥指纹");
}

TEST(HostKeyTrust, AppendsOnlyNewEntries) {
  TempDir dir;
  // The first entry is there twice on purpose, to show that duplicates within one call are caught
  // as well as those already in the file.
  const HostKey key{"srv:22", {"ED25519  SHA256:abc"}, {"srv ssh-ed25519 AAAA1", "srv ssh-ed25519 AAAA1", "srv ssh-rsa BBBB"}};

  // A new file in a new folder: 0600, the duplicate written once.
  const fs::path fresh = dir / "new" / ".ssh" / "known_hosts";
  ASSERT_TRUE(key.trust(fresh));
  EXPECT_EQ(read_file(fresh), "srv ssh-ed25519 AAAA1\nsrv ssh-rsa BBBB\n");
  struct stat st{};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(key.trust(fresh));  // trusting twice adds nothing
  EXPECT_EQ(read_file(fresh), "srv ssh-ed25519 AAAA1\nsrv ssh-rsa BBBB\n");

  // An existing file keeps its lines and mode; its last line is completed first.
  const fs::path existing = dir / "known_hosts";
  // The BBBB line is indented and has trailing spaces, yet it counts as present, so only AAAA1 is
  // appended. The last line has no newline; without one added first, the new entry would be glued
  // to DDDD.
  write_file(existing, "other ssh-rsa CCCC\n  srv ssh-rsa BBBB  \nlast ssh-rsa DDDD");
  fs::permissions(existing, fs::perms(0644));
  ASSERT_TRUE(key.trust(existing));
  EXPECT_EQ(read_file(existing), "other ssh-rsa CCCC\n  srv ssh-rsa BBBB  \nlast ssh-rsa DDDD\nsrv ssh-ed25519 AAAA1\n");
  EXPECT_EQ(fs::status(existing).permissions(), fs::perms(0644));

  // Nothing new: no folder is made.
  const HostKey none{"srv:22", {"x"}, {}};
  ASSERT_TRUE(none.trust(dir / "absent" / "known_hosts"));
  EXPECT_FALSE(fs::exists(dir / "absent"));

  // A folder where the file should be cannot be read.
  fs::create_directories(dir / "is-a-dir");
  auto err = key.trust(dir / "is-a-dir");
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().starts_with("无法")) << err.error();
}

TEST(HostKeyScan, ErrorsBeforeAnyServer) {
  EXPECT_EQ(scan("https://srv/a/b").error(), "只有 SSH 地址需要确认主机密钥");
  EXPECT_EQ(scan("ssh://git@-x/y").error(), "只有 SSH 地址需要确认主机密钥");
  // All three tools are absent, and the error names ssh, which shows that it is run first.
  const OpenSsh missing{"/nonexistent/ssh", "/nonexistent/ssh-keyscan", "/nonexistent/ssh-keygen"};
  const std::string err = scan_with("git@srv:a/b", missing).error();
  EXPECT_TRUE(err.starts_with("无法运行 /nonexistent/ssh：")) << err;
  EXPECT_TRUE(err.ends_with("。请确认已安装 OpenSSH 客户端")) << err;

  // Nobody listens: ssh-keyscan prints no key.
  const std::uint16_t port = free_port();
  const std::string closed = scan("ssh://git@127.0.0.1:" + std::to_string(port) + "/x").error();
  // The message has to name both the host that gave no key and the tool that was asked.
  EXPECT_TRUE(closed.find("无法获取 127.0.0.1 的 SSH 主机密钥") != std::string::npos) << closed;
  EXPECT_TRUE(closed.find("ssh-keyscan：") != std::string::npos) << closed;
}

// A private sshd on a free loopback port with its own host key, and a bare
// repository reachable through it with a client key of the test's own.
class SshServer : public ::testing::Test {
 protected:
  // The order matters: the keys and the port must exist before the configuration that names them
  // is written, and the server must answer before a test starts to clone.
  void SetUp() override {
    remote_ = make_remote(dir_.path());
    if (::geteuid() == 0) fs::create_directories("/run/sshd");  // sshd's privilege-separation folder
    sh("ssh-keygen -q -t ed25519 -N '' -C host -f " + q(dir_ / "host_key"));
    sh("ssh-keygen -q -t ed25519 -N '' -C client -f " + q(dir_ / "client_key"));
    // The client's public key is the only one that the server accepts, since password and keyboard
    // logins are switched off below.
    fs::copy_file(dir_ / "client_key.pub", dir_ / "authorized_keys");
    port_ = free_port();
    write_file(dir_ / "sshd_config",
               "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\n"
               "HostKey " + (dir_ / "host_key").string() + "\n"
               "AuthorizedKeysFile " + (dir_ / "authorized_keys").string() + "\n"
               "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
               "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nPidFile none\n");
    // "-D" keeps sshd in the foreground, so the process started here is the server itself, and
    // "-e" sends its log to stderr instead of the system log.
    server_ = std::make_unique<Server>(
        std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()},
        dir_ / "sshd.log");
    ASSERT_TRUE(server_->started());
    // A started process may not be listening yet, so the port is polled; if it never opens, the
    // server's log explains why.
    ASSERT_TRUE(wait_for_port(port_)) << read_file(dir_ / "sshd.log");

    // ssh reads known hosts from the account's home, not $HOME: point it at ours.
    known_hosts_ = dir_ / "ssh" / "known_hosts";
    // "-F /dev/null" and the two known-hosts options shut out the machine's own ssh settings, so
    // an earlier trust decision cannot change the result.
    env_.set("GIT_SSH_COMMAND", "ssh -F /dev/null -i " + (dir_ / "client_key").string() +
                                    " -o IdentitiesOnly=yes -o UserKnownHostsFile=" + known_hosts_.string() +
                                    " -o GlobalKnownHostsFile=/dev/null");
    // The login uses the account running the tests, because an sshd without root rights cannot
    // switch to another one.
    const passwd* pw = ::getpwuid(::geteuid());
    url_ = "ssh://" + std::string(pw->pw_name) + "@127.0.0.1:" + std::to_string(port_) + remote_.bare.string();
  }

  std::string host_fingerprint() {
    const std::string line = sh("ssh-keygen -lf " + q(dir_ / "host_key.pub"));  // "256 SHA256:… host (ED25519)"
    // Takes the text between the first and second space. In "256 SHA256:x host (ED25519)" these
    // are at 3 and 12, so 8 characters from index 4 give "SHA256:x".
    return "ED25519  " + line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
  }

  EnvGuard env_;  // GIT_SSH_COMMAND is put back when the test ends
  // Members are destroyed in reverse order, so server_ goes before the folder that holds its
  // configuration and log.
  TempDir dir_;
  Remote remote_;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  fs::path known_hosts_;
  std::string url_;
};

TEST_F(SshServer, UnknownHostTrustedThenCloned) {
  int asked = 0;
  std::optional<HostKey> seen;
  // Plays a user who agrees: scan, trust, then true, which tells the clone to try again. Any error
  // on the way is passed on as the clone's failure.
  auto on_unknown = [&]() -> std::expected<bool, std::string> {
    ++asked;
    auto key = scan(url_);
    if (!key) return std::unexpected(key.error());
    seen = *key;
    auto trusted = key->trust(known_hosts_);
    if (!trusted) return std::unexpected(trusted.error());
    return true;
  };
  const Outcome o = ops::clone_impl(url_, dir_ / "clone", Auth{nullptr, true}, on_unknown);
  EXPECT_EQ(o, Outcome::cloned()) << o.to_json() << "\n" << read_file(dir_ / "sshd.log");
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(seen);
  // The port is not 22, so the known_hosts entry has the bracketed form, while the label in
  // seen->host does not.
  const std::string pattern = "[127.0.0.1]:" + std::to_string(port_);
  EXPECT_EQ(seen->host, "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(seen->fingerprints, std::vector<std::string>{host_fingerprint()});
  const std::string host_pub = read_file(dir_ / "host_key.pub");
  // Cutting at the last space also removes the newline. It works because the comment given to
  // ssh-keygen is the single word "host".
  const std::string key_fields = host_pub.substr(0, host_pub.rfind(' '));  // type and key, without the comment
  EXPECT_EQ(seen->entries, std::vector<std::string>{pattern + " " + key_fields});
  EXPECT_EQ(read_file(known_hosts_), pattern + " " + key_fields + "\n");
  EXPECT_TRUE(fs::exists(dir_ / "clone" / "README"));

  // Trusting again adds nothing; a second clone needs no question.
  ASSERT_TRUE(seen->trust(known_hosts_));
  EXPECT_EQ(read_file(known_hosts_), pattern + " " + key_fields + "\n");
  // The same callback is passed again, so a count that stays at 1 proves that the stored key was
  // enough.
  EXPECT_EQ(ops::clone_impl(url_, dir_ / "clone2", Auth{nullptr, true}, on_unknown), Outcome::cloned());
  EXPECT_EQ(asked, 1);
}

TEST_F(SshServer, DeclinedNotInteractiveAndFailingCallback) {
  int asked = 0;
  auto decline = [&]() -> std::expected<bool, std::string> {
    ++asked;
    return false;
  };
  // The callback returns false rather than an error, and the clone reports a cancellation of its
  // own wording.
  EXPECT_EQ(ops::clone_impl(url_, dir_ / "a", Auth{nullptr, true}, decline),
            Outcome::failed("已取消 Clone：没有信任这台服务器的 SSH 主机密钥，known_hosts 未修改"));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(fs::exists(known_hosts_));

  // Nobody at hand: no question, git's own summary.
  EXPECT_EQ(ops::clone_impl(url_, dir_ / "b", Auth{nullptr, false}, decline),
            Outcome::failed("fatal: Could not read from remote repository."));
  // Still the one question from the first clone: with the second Auth value false, the callback is
  // not called.
  EXPECT_EQ(asked, 1);

  auto broken = [&]() -> std::expected<bool, std::string> { return std::unexpected(std::string("无法读取 x")); };
  // An error from the callback becomes the outcome's text unchanged, in place of git's message.
  EXPECT_EQ(ops::clone_impl(url_, dir_ / "c", Auth{nullptr, true}, broken), Outcome::failed("无法读取 x"));
}

// Records a different key for this host and port before the clone, so ssh sees a mismatch instead
// of an unknown host.
TEST_F(SshServer, ChangedKeyIsNeverOffered) {
  sh("ssh-keygen -q -t ed25519 -N '' -f " + q(dir_ / "other_key"));
  const std::string other = read_file(dir_ / "other_key.pub");
  write_file(known_hosts_, "[127.0.0.1]:" + std::to_string(port_) + " " + other.substr(0, other.rfind(' ')) + "\n");
  int asked = 0;
  // This callback would agree to anything, so a count of zero shows that the question was never
  // put, not that it was declined.
  auto accept = [&]() -> std::expected<bool, std::string> {
    ++asked;
    return true;
  };
  const Outcome o = ops::clone_impl(url_, dir_ / "clone", Auth{nullptr, true}, accept);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(o.kind, Outcome::Kind::failed);
  EXPECT_FALSE(fs::exists(dir_ / "clone" / "README"));
}

}  // namespace
}  // namespace zq::gitops::host_key
