// The ~/.ssh/config edits (IdentityAgent block, IdentityFile block), the key
// file names and the write step of the key-files mode, on real files and
// keys made by ssh-keygen.

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include <zq/app/agent.hpp>
#include <zq/app/ssh_files.hpp>
#include <zq/app/ssh_setup.hpp>

#include "app_fixture.hpp"
#include "ssh_keygen.hpp"
#include "sshd_fixture.hpp"

namespace zq::app::test::ssh_config_files_test {
namespace {

namespace fs = std::filesystem;
namespace kg = zq::ssh::test;
using namespace zq::app::ssh_files;

std::string read(const fs::path& p) { return kg::read_file(p.string()); }
void write(const fs::path& p, const std::string& text) { kg::write_file(p.string(), text); }
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// ---- IdentityAgent block ------------------------------------------------------------

struct SetupCase {
  const char* name;
  std::optional<std::string> before;  // config text; none: no ~/.ssh at all
  bool linked = false;
  bool writes = true;
};

TEST(SshSetup, PutsTheBlockInFrontOnceAndKeepsTheUsersText) {
  const std::string sock = "/run/user/0/dev.torvanel.torvanel/agent.sock";
  const std::string block = agent::snippet(sock);
  ASSERT_EQ(block, "# Torvanel 内置 SSH Agent\nHost *\nMatch exec \"test -S '" + sock + "'\"\n  IdentityAgent \"" + sock +
                       "\"\nMatch all\n");
  const SetupCase cases[] = {
      {"no folder", std::nullopt},
      {"same socket, any case", "Host x\n   iDENTITYaGENT \"" + sock + "\"\r\n", false, false},
      {"same socket after =", "Host x\n  IdentityAgent = " + sock + "  # mine\n", false, false},
      {"other socket", "Host *\n  IdentityAgent /tmp/other.sock\n"},
      {"linked", "User me\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path ssh = t.path() / "home" / ".ssh";
    const fs::path config = ssh / "config";
    fs::path real = config;
    if (c.before) {
      fs::create_directories(ssh);
      if (c.linked) {
        fs::create_directories(t.path() / "dots");
        real = t.path() / "dots" / "ssh_config";
        fs::create_symlink(real, config);
      }
      write(real, *c.before);
    }
    for (int run = 0; run < 2; ++run) {
      auto r = agent::apply_setup_at(config, sock);
      ASSERT_TRUE(r.has_value()) << r.error().message;
    }
    EXPECT_TRUE(agent::setup_state_at(config, sock).configured);
    if (!c.writes) {
      EXPECT_EQ(read(config), *c.before);
      EXPECT_FALSE(fs::exists(ssh / "config.bak-torvanel"));
      continue;
    }
    EXPECT_EQ(read(real), block + "\n" + c.before.value_or(""));
    EXPECT_EQ(mode_of(real), 0600u);
    EXPECT_EQ(fs::exists(real.parent_path() / "config.bak-torvanel"), c.before.has_value());
    if (c.before) EXPECT_EQ(read(real.parent_path() / "config.bak-torvanel"), *c.before);
    if (!c.before) EXPECT_EQ(mode_of(ssh), 0700u);
    if (c.linked) EXPECT_TRUE(fs::is_symlink(config));
  }
}

// "Configured" means a directive that sets IdentityAgent to the socket, read
// as ssh reads it, not a line that mentions the path.
TEST(SshSetup, ConfiguredIsReadFromTheDirective) {
  const std::string sock = "/s/agent.sock";
  const struct {
    std::string text;
    bool configured;
  } cases[] = {
      {"IdentityAgent none  # was " + sock + "\n", false},
      {"# IdentityAgent \"" + sock + "\"\n", false},
      {"IdentityAgent \"" + sock + ".old\"\n", false},
      {"IdentityFile \"" + sock + "\"\n", false},
      {"Host x\n\tidentityagent=" + sock + "\n", true},
      {"Host x\n  IDENTITYAGENT   '" + sock + "'   # ours\r\n", true},
      {"IdentityAgent=\"" + sock + "\"", true},
  };
  TempDir t;
  const fs::path config = t.path() / "config";
  for (const auto& c : cases) {
    write(config, c.text);
    EXPECT_EQ(agent::setup_state_at(config, sock).configured, c.configured) << c.text;
  }
  const auto lines = agent::parse_config("  Host = \"a b\" c\\\"d #x\n#all\n\nMatch exec \"test -S 'p q'\"\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].keyword, "host");
  EXPECT_EQ(lines[0].args, (std::vector<std::string>{"a b", "c\"d"}));
  EXPECT_EQ(lines[1].args, (std::vector<std::string>{"exec", "test -S 'p q'"}));
}

// Leaving agent mode takes our block out and gives back the user's text as
// it was; an older block without the socket test is updated in place.
TEST(SshSetup, TheBlockIsUpdatedAndRemovedLeavingTheUsersTextAlone) {
  const std::string sock = "/s/agent.sock";
  const std::string user = "Host work\r\n  User me\n\nHost *\n  ForwardAgent no";  // no final line feed
  TempDir t;
  const fs::path config = t.path() / "config";
  write(config, user);
  ASSERT_TRUE(agent::apply_setup_at(config, sock));
  ASSERT_EQ(read(config), agent::snippet(sock) + "\n" + user);
  ASSERT_TRUE(agent::remove_setup_at(config, sock));
  EXPECT_EQ(read(config), user);
  ASSERT_TRUE(agent::remove_setup_at(config, sock));  // nothing left to take
  EXPECT_EQ(read(config), user);

  write(config, agent::unconditional_snippet(sock) + "\n" + user);
  ASSERT_TRUE(agent::apply_setup_at(config, sock));
  EXPECT_EQ(read(config), agent::snippet(sock) + "\n" + user);
  write(config, "User me\n" + agent::unconditional_snippet(sock));
  ASSERT_TRUE(agent::remove_setup_at(config, sock));
  EXPECT_EQ(read(config), "User me\n");

  // The user's own line for the socket is theirs: not ours to take.
  const std::string own = "IdentityAgent \"" + sock + "\"\n";
  write(config, own);
  ASSERT_TRUE(agent::remove_setup_at(config, sock));
  EXPECT_EQ(read(config), own);
  EXPECT_TRUE(agent::remove_setup_at(t.path() / "missing", sock));
}

// Below our block, a Host block's own IdentityAgent is overridden while the
// agent runs: the state names it for the page; above it, it is not.
TEST(SshSetup, NamesTheHostBlocksWhoseAgentOursOverrides) {
  const std::string sock = "/s/agent.sock";
  TempDir t;
  const fs::path config = t.path() / "config";
  write(config, "Host work *.corp\n  IdentityAgent ~/.1password/agent.sock\nHost home\n  User me\n");
  ASSERT_TRUE(agent::apply_setup_at(config, sock));
  auto state = agent::setup_state_at(config, sock);
  EXPECT_EQ(state.shadowed, std::vector<std::string>{"Host work *.corp"});
  EXPECT_EQ(state.to_json()["shadowed"], Json::array({"Host work *.corp"}));

  write(config, "Host work\n  IdentityAgent ~/.1password/agent.sock\n\n" + agent::snippet(sock));
  EXPECT_TRUE(agent::setup_state_at(config, sock).shadowed.empty());
}

// With the application stopped (no socket), ssh run with a configuration
// holding our block logs in with the key of the user's own agent.
TEST(SshSetup, WithoutOurSocketSshUsesTheUsersOwnAgent) {
  if (!Sshd::available()) GTEST_SKIP() << "needs root and openssh-server";
  namespace kg = zq::ssh::test;
  TempDir t;
  const std::string key = (t.path() / "key").string();
  ASSERT_EQ(kg::run("ssh-keygen -q -t ed25519 -N '' -C u -f " + kg::q(key) + " </dev/null").status, 0);
  Sshd sshd;
  std::string why;
  ASSERT_TRUE(sshd.start(t.path() / "sshd", kg::read_file(key + ".pub"), why)) << why;

  const fs::path user_sock = t.path() / "user-agent.sock";
  auto agent = kg::run("ssh-agent -s -a " + kg::q(user_sock.string()));
  ASSERT_EQ(agent.status, 0);
  const auto at = agent.out.find("SSH_AGENT_PID=");
  ASSERT_NE(at, std::string::npos);
  const pid_t agent_pid = std::stoi(agent.out.substr(at + 14));
  struct Stop {
    pid_t pid;
    ~Stop() { ::kill(pid, SIGTERM); }
  } stop{agent_pid};
  const std::string env = "SSH_AUTH_SOCK=" + kg::q(user_sock.string()) + " ";
  ASSERT_EQ(kg::run(env + "ssh-add -q " + kg::q(key)).status, 0);

  const fs::path config = t.path() / ".ssh" / "config";
  const fs::path ours = t.path() / "run" / "agent.sock";  // never bound: the application is not running
  const std::string ssh = env + "ssh -F " + kg::q(config.string()) +
                          " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -p " +
                          std::to_string(sshd.port) + " root@127.0.0.1 echo signed-in";
  fs::create_directories(config.parent_path());
  write(config, "Host 127.0.0.1\n  LogLevel ERROR\n");
  ASSERT_TRUE(agent::apply_setup_at(config, ours));
  auto login = kg::run(ssh);
  EXPECT_EQ(kg::trim(login.out), "signed-in") << sshd.log();

  // The block as it used to be sends ssh to the dead socket: no login.
  write(config, agent::unconditional_snippet(ours) + "\nHost 127.0.0.1\n  LogLevel ERROR\n");
  EXPECT_NE(kg::trim(kg::run(ssh).out), "signed-in");
}

TEST(SshSetup, FailsWithoutWritingOnBadInput) {
  TempDir t;
  const fs::path config = t.path() / ".ssh" / "config";
  fs::create_directories(config.parent_path());

  // Not UTF-8: not configured, and the set-up refuses it.
  write(config, "Host \xff\xfe\n");
  auto state = agent::setup_state_at(config, "/s/agent.sock");
  EXPECT_FALSE(state.configured);
  EXPECT_EQ(state.config_path, config.string());
  auto r = agent::apply_setup_at(config, "/s/agent.sock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  EXPECT_TRUE(r.error().message.starts_with("写入 ~/.ssh/config 失败：")) << r.error().message;

  // No home folder.
  auto none = agent::apply_setup_at(std::nullopt, "/s/agent.sock");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "找不到用户目录");
  EXPECT_EQ(agent::setup_state_at(std::nullopt, "/s/agent.sock").config_path, std::nullopt);

  // Socket paths ssh would expand or cut are never written.
  write(config, "User me\n");
  for (const char* bad : {"/a%d/agent.sock", "/a${HOME}/agent.sock", "/a\"b/agent.sock", "/a\nHost evil/agent.sock"}) {
    auto refused = agent::apply_setup_at(config, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().message.starts_with("写入 ~/.ssh/config 失败：")) << bad;
    EXPECT_EQ(read(config), "User me\n");
  }
}

TEST(SshSetup, AnExistingBackupIsKept) {
  TempDir t;
  const fs::path config = t.path() / "config";
  write(config, "original\n");
  write(t.path() / "config.bak-torvanel", "older backup\n");
  ASSERT_TRUE(agent::apply_setup_at(config, "/one/agent.sock"));
  ASSERT_TRUE(agent::apply_setup_at(config, "/two/agent.sock"));
  EXPECT_EQ(read(t.path() / "config.bak-torvanel"), "older backup\n");
  // The newer block goes on top; the older stays below it.
  const std::string text = read(config);
  EXPECT_LT(text.find("/two/agent.sock"), text.find("/one/agent.sock"));
}

// Whatever sits at a temporary file's name (a link or a hard link to
// someone's file, a crashed write's leftover) is neither written through
// nor in the way: each writer of ours that goes through one gets its file
// written.
TEST(SshSetup, WhatSitsAtTheTempNameIsReplacedNeverWrittenThrough) {
  enum class Planted { symlink, hardlink, leftover };
  struct Writer {
    const char* name;
    const char* target;  // in the folder, beside the temporary file
    const char* temp;
    std::function<bool(const fs::path& dir)> write;
    const char* expect;  // found in the written file
    std::optional<unsigned> mode;
  };
  const Writer writers[] = {
      {"IdentityAgent", "config", agent::kConfigTemp,
       [](const fs::path& ssh) { return agent::apply_setup_at(ssh / "config", "/s/agent.sock").has_value(); },
       "/s/agent.sock", 0600u},
      {"IdentityFile", "config", agent::kConfigTemp,
       [](const fs::path& ssh) {
         return update_config(ssh, std::string(kStartMarker) + "\nHost *\n" + kEndMarker + "\n").has_value();
       },
       kStartMarker, 0600u},
      {"locked-state cache", "agent-cache.bin", "agent-cache.tmp",
       [](const fs::path& dir) {
         const std::string sealed = "sealed bytes";
         return agent::write_cache(dir / "agent-cache.bin",
                                   std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()))
             .has_value();
       },
       "sealed bytes", 0600u},
      {"key-file manifest", "ssh-files.json", "ssh-files.json.tmp",
       [](const fs::path& dir) {
         Manifest m;
         m.files.push_back(Written{"/h/.ssh/id_rsa", "k1", "Home", "SHA256:x", std::string(64, 'a'), std::string(64, 'b')});
         return save_manifest(dir / "ssh-files.json", m).has_value();
       },
       "\"Home\"", std::nullopt},
  };
  for (const auto& w : writers) {
    for (Planted p : {Planted::symlink, Planted::hardlink, Planted::leftover}) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(static_cast<int>(p)));
      TempDir t;
      const fs::path ssh = t.path() / ".ssh";
      fs::create_directories(ssh);
      write(ssh / w.target, "User me\n");
      const fs::path victim = t.path() / "victim";
      write(victim, "precious\n");
      ::chmod(victim.c_str(), 0644);
      const fs::path temp = ssh / w.temp;
      if (p == Planted::symlink) fs::create_symlink(victim, temp);
      if (p == Planted::hardlink) fs::create_hard_link(victim, temp);
      if (p == Planted::leftover) write(temp, "half a file");

      ASSERT_TRUE(w.write(ssh));
      EXPECT_EQ(read(victim), "precious\n");
      EXPECT_EQ(mode_of(victim), 0644u);
      const std::string text = read(ssh / w.target);
      EXPECT_NE(text.find(w.expect), std::string::npos) << text;
      if (std::string(w.target) == "config") EXPECT_NE(text.find("User me\n"), std::string::npos) << text;
      EXPECT_FALSE(fs::is_symlink(ssh / w.target));
      if (w.mode) EXPECT_EQ(mode_of(ssh / w.target), *w.mode);
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    }
  }
}

// ---- IdentityFile block -------------------------------------------------------------

TEST(SshFilesConfig, MarkerLinesTable) {
  const std::string start = kStartMarker, end = kEndMarker;
  const std::string block = start + "\nHost *\n  IdentityFile \"/h/.ssh/id_rsa_Work\"\n" + end + "\n";
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> block;
    std::optional<std::string> after;  // none: no file
  } cases[] = {
      {"absent, no block", std::nullopt, std::nullopt, std::nullopt},
      {"absent, block", std::nullopt, block, block + "\n"},
      {"block in the middle", "A\n" + start + "\nold\n" + end + "\n\nB\n", block, block + "\nA\nB\n"},
      {"trailing blanks and CR match", "A\n" + start + "  \r\nold\n" + end + "\t\r\nB\n", std::nullopt, "A\nB\n"},
      {"leading blanks do not", "A\n " + start + "\nold\n" + end + "\n", std::nullopt,
       "A\n " + start + "\nold\n" + end + "\n"},
      {"start without end", start + "\nUser me\n", block, block + "\n" + start + "\nUser me\n"},
      {"removed block, no empty line after", start + "\n" + end + "\nHost a\n", std::nullopt, "Host a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    if (c.before) write(t.path() / "config", *c.before);
    ASSERT_TRUE(update_config(t.path(), c.block));
    EXPECT_EQ(fs::exists(t.path() / "config"), c.after.has_value());
    if (c.after) EXPECT_EQ(read(t.path() / "config"), *c.after);
    EXPECT_FALSE(fs::exists(t.path() / "config.torvanel-tmp"));
    if (!c.before) EXPECT_FALSE(fs::exists(t.path() / "config.bak-torvanel"));
    if (c.after && c.after != c.before) EXPECT_EQ(mode_of(t.path() / "config"), 0600u);
  }
}

TEST(SshFilesConfig, LinkedConfigAndBackupNeverReplaced) {
  TempDir t;
  fs::create_directories(t.path() / "ssh");
  fs::create_directories(t.path() / "dots");
  write(t.path() / "dots" / "cfg", "first\n");
  fs::create_symlink(t.path() / "dots" / "cfg", t.path() / "ssh" / "config");
  ASSERT_TRUE(update_config(t.path() / "ssh", std::string(kStartMarker) + "\nHost *\n" + kEndMarker + "\n"));
  ASSERT_TRUE(update_config(t.path() / "ssh", std::nullopt));
  EXPECT_TRUE(fs::is_symlink(t.path() / "ssh" / "config"));
  EXPECT_EQ(read(t.path() / "dots" / "cfg"), "first\n");
  EXPECT_EQ(read(t.path() / "dots" / "config.bak-torvanel"), "first\n");
  EXPECT_FALSE(fs::exists(t.path() / "ssh" / "config.bak-torvanel"));
}

// ---- names --------------------------------------------------------------------------

TEST(SshFilesNames, StandardNamesThenDerivedOnes) {
  const std::string fp = "SHA256:SHA256:ab+/cd_EF12345678";
  const std::vector<NameInput> keys = {
      {"id_rsa", "Home", fp},       {"id_rsa", "Work", fp},     {"id_rsa", "Work", fp},  {"id_ecdsa", "x", fp},
      {"id_ecdsa", "sk", fp},       {"id_ed25519", "!!!", fp},  {"id_ed25519", "", fp},  {std::nullopt, "Odd", fp},
      {"id_ed25519_sk", "Yubi", fp},
  };
  EXPECT_EQ(choose_names(keys),
            (std::vector<std::string>{"id_rsa", "id_rsa_Work", "id_rsa_Work-2", "id_ecdsa", "id_ecdsa_sk-2",
                                      "id_ed25519", "id_ed25519_abcdEF12", "id_key_Odd", "id_ed25519_sk"}));
}

// ---- the write step -----------------------------------------------------------------

struct Keys {
  kg::TempDir dir;
  Wanted make(const std::string& file, const std::string& type, const std::string& name, const std::string& file_name,
              int bits = 0) {
    const std::string path = kg::keygen(dir, file, type, bits);
    return Wanted{"id-" + file, name, kg::keygen_fingerprint(path), file_name,
                  core::SecretBytes::from_string(kg::read_file(path)), kg::read_file(path + ".pub")};
  }
};

TEST(SshFilesApply, WritesKeepsDisplacesAndUndoes) {
  Keys k;
  TempDir t;
  const fs::path ssh = t.path() / ".ssh";
  std::vector<Wanted> one;
  one.push_back(k.make("ed", "ed25519", "Mine", "id_ed25519"));

  // One Ed25519 key into a folder that does not exist yet: no block, and a
  // block left from before goes.
  Manifest m;
  auto problems = apply(ssh, m, one, "20260101-101010");
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(mode_of(ssh), 0700u);
  EXPECT_EQ(mode_of(ssh / "id_ed25519"), 0600u);
  EXPECT_EQ(read(ssh / "id_ed25519"), std::string(kg::trim(std::string(one[0].private_key.view()))) + "\n");
  EXPECT_EQ(read(ssh / "id_ed25519.pub"), kg::trim(one[0].public_key) + "\n");
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_FALSE(fs::exists(ssh / "config"));
  write(ssh / "config", std::string(kStartMarker) + "\nHost *\n" + kEndMarker + "\nUser me\n");
  EXPECT_TRUE(apply(ssh, m, one, "20260101-101011").empty());
  EXPECT_EQ(read(ssh / "config"), "User me\n");

  // RSA Home and Work, with a foreign id_rsa pair in the way.
  write(ssh / "id_rsa", "foreign private\n");
  write(ssh / "id_rsa.pub", "foreign public\n");
  std::vector<Wanted> two;
  two.push_back(k.make("home", "rsa", "Home", "id_rsa", 2048));
  two.push_back(k.make("work", "rsa", "Work", "id_rsa_Work", 2048));
  problems = apply(ssh, m, two, "20260101-101012");
  EXPECT_TRUE(problems.empty()) << problems[0];
  const fs::path bak = ssh / "id_rsa.bak-torvanel-20260101-101012";
  EXPECT_EQ(read(bak), "foreign private\n");
  EXPECT_EQ(read(pub_of(bak)), "foreign public\n");
  ASSERT_EQ(m.backups.size(), 1u);
  // The Ed25519 file left the offered set: removed, and the user's files in
  // the folder that are not targets follow the targets in the block.
  EXPECT_FALSE(fs::exists(ssh / "id_ed25519"));
  write(ssh / "id_ecdsa", "user's own\n");
  EXPECT_TRUE(apply(ssh, m, two, "20260101-101013").empty());
  EXPECT_EQ(read(ssh / "config"), std::string(kStartMarker) + "\nHost *\n  IdentityFile \"" + (ssh / "id_rsa").string() +
                                      "\"\n  IdentityFile \"" + (ssh / "id_rsa_Work").string() +
                                      "\"\n  IdentityFile \"" + (ssh / "id_ecdsa").string() + "\"\n" + kEndMarker +
                                      "\n\nUser me\n");
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0].path, ssh / "id_rsa");
  EXPECT_EQ(m.files[1].path, ssh / "id_rsa_Work");

  // The user edits Work: the next pass moves the edit aside and writes again;
  // a second displacement within the same second gets the counter.
  write(ssh / "id_rsa_Work", "edited\n");
  EXPECT_TRUE(apply(ssh, m, two, "20260101-101013").empty());
  EXPECT_EQ(read(ssh / "id_rsa_Work.bak-torvanel-20260101-101013"), "edited\n");
  write(ssh / "id_rsa_Work", "edited again\n");
  EXPECT_TRUE(apply(ssh, m, two, "20260101-101013").empty());
  EXPECT_EQ(read(ssh / "id_rsa_Work.bak-torvanel-20260101-101013-2"), "edited again\n");

  // Nothing offered: written files go (an edited one stays with a problem),
  // backups come back, the block goes, the manifest is empty.
  write(ssh / "id_rsa_Work", "edited a third time\n");
  problems = apply(ssh, m, {}, "20260101-101014");
  ASSERT_EQ(problems.size(), 3u);  // the edited file; its two backups find the path taken
  EXPECT_EQ(problems[0], (ssh / "id_rsa_Work").string() + " 写入后被改动过，没有删除");
  EXPECT_EQ(problems[1], (ssh / "id_rsa_Work").string() + " 已经有别的文件，原来的文件留在备份 " +
                             (ssh / "id_rsa_Work.bak-torvanel-20260101-101013").string());
  EXPECT_EQ(read(ssh / "id_rsa"), "foreign private\n");
  EXPECT_EQ(read(ssh / "id_rsa.pub"), "foreign public\n");
  EXPECT_TRUE(fs::exists(ssh / "id_rsa_Work.pub"));  // beside an edited file nothing is deleted
  EXPECT_EQ(read(ssh / "config"), "User me\n");
  EXPECT_TRUE(m.empty());
  const fs::path manifest = t.path() / "ssh-files.json";
  write(manifest, "{}");
  ASSERT_TRUE(save_manifest(manifest, m));
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_TRUE(save_manifest(manifest, m));  // already missing: no error
}

TEST(SshFilesApply, LinksAtTargetsAreMovedAsideNeverWrittenThrough) {
  Keys k;
  TempDir t;
  const fs::path ssh = t.path() / ".ssh";
  std::vector<Wanted> one;
  one.push_back(k.make("ed", "ed25519", "Mine", "id_ed25519"));
  Manifest m;
  ASSERT_TRUE(apply(ssh, m, one, "20260101-101010").empty());
  const std::string priv = read(ssh / "id_ed25519");

  // Our files replaced by a dangling link and a link to a file elsewhere:
  // both links go to the backup, nothing is created or changed outside.
  const fs::path outside = t.path() / "outside";
  write(pub_of(outside), "outside public\n");
  fs::remove(ssh / "id_ed25519");
  fs::remove(ssh / "id_ed25519.pub");
  fs::create_symlink(outside, ssh / "id_ed25519");
  fs::create_symlink(pub_of(outside), ssh / "id_ed25519.pub");
  auto problems = apply(ssh, m, one, "20260101-101011");
  EXPECT_TRUE(problems.empty()) << problems[0];
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(read(pub_of(outside)), "outside public\n");
  const fs::path bak = ssh / "id_ed25519.bak-torvanel-20260101-101011";
  EXPECT_TRUE(fs::is_symlink(bak));
  EXPECT_TRUE(fs::is_symlink(pub_of(bak)));
  EXPECT_FALSE(fs::is_symlink(ssh / "id_ed25519"));
  EXPECT_EQ(read(ssh / "id_ed25519"), priv);

  // Only the public file linked: refused with a problem, the target intact.
  fs::remove(ssh / "id_ed25519.pub");
  fs::create_symlink(pub_of(outside), ssh / "id_ed25519.pub");
  problems = apply(ssh, m, one, "20260101-101012");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].starts_with("写入 " + (ssh / "id_ed25519.pub").string() + " 失败：")) << problems[0];
  EXPECT_EQ(read(pub_of(outside)), "outside public\n");
}

TEST(SshFilesApply, PathsSshWouldExpandNeverReachTheConfig) {
  Keys k;
  TempDir t;
  const fs::path ssh = t.path() / "a%d" / ".ssh";
  std::vector<Wanted> two;
  two.push_back(k.make("one", "ed25519", "One", "id_ed25519"));
  two.push_back(k.make("two", "ed25519", "Two", "id_ed25519_Two"));
  Manifest m;
  auto problems = apply(ssh, m, two, "20260101-101010");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].starts_with("修改 " + (ssh / "config").string() + " 失败：")) << problems[0];
  EXPECT_FALSE(fs::exists(ssh / "config"));
  // The key files themselves are written.
  EXPECT_TRUE(fs::exists(ssh / "id_ed25519_Two"));
  EXPECT_EQ(m.files.size(), 2u);
}

TEST(SshFilesManifest, RoundTripAndStrictReading) {
  TempDir t;
  const fs::path p = t.path() / "ssh-files.json";
  Manifest m;
  m.files.push_back(Written{"/h/.ssh/id_rsa", "k1", "Home", "SHA256:x", std::string(64, 'a'), std::string(64, 'b')});
  m.backups.push_back(Backup{"/h/.ssh/id_rsa", "/h/.ssh/id_rsa.bak-torvanel-20260101-000000"});
  ASSERT_TRUE(save_manifest(p, m));
  EXPECT_FALSE(fs::exists(t.path() / "ssh-files.json.tmp"));
  const Manifest back = load_manifest(p);
  ASSERT_EQ(back.files.size(), 1u);
  EXPECT_EQ(back.files[0].name, "Home");
  EXPECT_EQ(back.backups[0].backup, m.backups[0].backup);
  EXPECT_EQ(read(p).find("{\n  \"files\": [\n"), 0u);

  for (const char* bad : {
           R"({"files": [{"path": "/a", "key_id": "k", "name": "n", "fingerprint": "f", "sha256": "s"}], "backups": []})",
           R"({"files": [], "files": [], "backups": []})",
           R"({"files": []})",
           R"({"files": [], "backups": [{"path": 1, "backup": "/b"}]})",
           "not json",
       }) {
    write(p, bad);
    EXPECT_TRUE(load_manifest(p).empty()) << bad;
  }
}

}  // namespace
}  // namespace zq::app::test::ssh_config_files_test
