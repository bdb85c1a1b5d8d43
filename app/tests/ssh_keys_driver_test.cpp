// SSH key commands through the headless driver, as the SSH page calls them,
// with HOME in a temporary folder and keys made by the real ssh-keygen.

#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"
#include "ssh_keygen.hpp"

namespace zq::app::test {
namespace {

using zq::test::CmdDriver;
using J = CmdDriver::Json;
namespace kg = zq::ssh::test;

std::string error_of(const CmdDriver::Reply& r) {
  return r.error ? (*r.error)["code"].get<std::string>() + " " + (*r.error)["message"].get<std::string>() : "ok";
}

bool has_event(const CmdDriver::Reply& r, const char* name) {
  for (const auto& e : r.events)
    if (e["event"] == name) return true;
  return false;
}

mode_t mode_of(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

struct SshKeysDriver : ::testing::Test {
  TempDir data;
  std::filesystem::path home = data.path() / "home";
  std::filesystem::path ssh = home / ".ssh";
  std::string export_to = (data.path() / "out" / "id_work").string();
  std::optional<std::string> saved_home;
  std::optional<CmdDriver> d;

  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_home = h;
    std::filesystem::create_directories(ssh);
    std::filesystem::create_directories(data.path() / "out");
    ::setenv("HOME", home.c_str(), 1);  // the driver's ~/.ssh
    d.emplace(ZQ_TORVANEL_CMD, data.path(), std::nullopt,
              std::vector<std::string>{"--cheap-kdf", "--save-answer", export_to});
    auto r = d->call("create_vault", {{"password", "correct horse"}, {"email", "me@example.com"}, {"withRecoveryCode", false}});
    ASSERT_TRUE(r.ok()) << error_of(r);
  }
  void TearDown() override {
    d.reset();
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  }

  std::string keygen(const std::string& name, const std::string& type, int bits = 0, const std::string& args = "-N ''") {
    return kg::run("ssh-keygen -q -t " + type + (bits ? " -b " + std::to_string(bits) : "") + " -C me@test -f " +
                   kg::q((ssh / name).string()) + " " + args + " </dev/null")
                       .status == 0
               ? (ssh / name).string()
               : std::string();
  }
};

TEST_F(SshKeysDriver, ScanImportAndConflicts) {
  const std::string ed = keygen("id_ed25519", "ed25519");
  const std::string enc = keygen("id_enc", "ed25519", 0, "-N 'pass phrase' -a 2");
  auto scan = d->call("ssh_scan");
  ASSERT_TRUE(scan.ok()) << error_of(scan);
  ASSERT_EQ(scan.value->size(), 2u);
  EXPECT_EQ((*scan.value)[1]["file_name"], "id_enc");
  EXPECT_EQ((*scan.value)[1]["encrypted"], true);
  EXPECT_EQ((*scan.value)[0]["imported_as"], nullptr);
  EXPECT_EQ((*scan.value)[0].size(), 8u);  // the seven candidate keys and imported_as

  auto r = d->call("ssh_import", {{"path", ed}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ((*r.value)["title"], "me@test");  // the key's comment names it
  EXPECT_TRUE(has_event(r, "items-changed"));
  EXPECT_TRUE(has_event(r, "agent-changed"));
  const std::string id = (*r.value)["id"];
  scan = d->call("ssh_scan");
  EXPECT_EQ((*scan.value)[0]["imported_as"], "me@test");
  EXPECT_EQ((*scan.value)[0]["fingerprint"], kg::keygen_fingerprint(ed));

  // The same key under another name, pasted: refused, naming the stored one.
  r = d->call("ssh_import", {{"pem", kg::read_file(ed)}, {"name", "other"}});
  EXPECT_EQ(error_of(r), "conflict 这把私钥已经保存为「me@test」");
  // A copy in the trash does not count.
  ASSERT_TRUE(d->call("delete_item", {{"id", id}}).ok());
  r = d->call("ssh_import", {{"pem", kg::read_file(ed)}, {"name", " other "}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ((*r.value)["title"], "other");

  kg::write_file((ssh / "huge").string(), std::string(65537, 'A'));
  struct Case {
    J args;
    std::string error;
  };
  const Case cases[] = {
      {J::object(), "bad_request 没有私钥内容"},
      {{{"path", (ssh / "huge").string()}}, "bad_key 文件太大，不像私钥"},
      {{{"path", (ssh / "missing").string()}}, "io 读取失败：No such file or directory"},
      {{{"path", enc}}, "need_passphrase 私钥有密码保护，请输入密码"},
      {{{"path", enc}, {"passphrase", ""}}, "need_passphrase 私钥有密码保护，请输入密码"},
      {{{"path", enc}, {"passphrase", "nope"}}, "wrong_passphrase 私钥密码不正确"},
      {{{"pem", "hello"}}, "bad_key 不是有效的私钥：没有找到 -----BEGIN … PRIVATE KEY----- 开头"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(error_of(d->call("ssh_import", c.args)), c.error);
  }
  // With the passphrase it is stored decrypted (inside the vault's encryption).
  r = d->call("ssh_import", {{"path", enc}, {"passphrase", "pass phrase"}, {"pem", "ignored"}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  auto stored = d->call("reveal_field", {{"id", (*r.value)["id"]}, {"field", "private_key"}});
  ASSERT_TRUE(stored.ok());
  auto key = ssh::from_stored(stored.value->get<std::string>());
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(ssh::info(*key).fingerprint, kg::keygen_fingerprint(enc));
}

// Names, comments and messages taken from files reach the page as valid
// UTF-8, and one odd file never hides the others.
TEST_F(SshKeysDriver, BytesThatAreNotUtf8NeverSpoilAReply) {
  ASSERT_EQ(kg::run("ssh-keygen -q -t ed25519 -N '' -C \"$(printf 'caf\\351')\" -f " + kg::q((ssh / "id_latin1").string()) +
                    " </dev/null")
                .status,
            0);
  const std::string good = keygen("id_good", "ed25519");
  std::filesystem::copy_file(good, ssh / "id_\xff\xfe");
  // The algorithm names inside a key file changed to bytes that are not UTF-8.
  const std::string mutated = (ssh / "id_mutated").string();
  const std::string script = (data.path() / "mutate.py").string();
  kg::write_file(script,
                 "import base64,sys\n"
                 "t=open(sys.argv[1]).read().split('\\n')\n"
                 "b=base64.b64decode(''.join(t[1:-2])).replace(b'ssh-ed25519',b'ssh-ed2551\\xff')\n"
                 "e=base64.b64encode(b).decode()\n"
                 "open(sys.argv[2],'w').write(t[0]+'\\n'+'\\n'.join(e[i:i+70] for i in range(0,len(e),70))+'\\n'+t[-2]+'\\n')\n");
  ASSERT_EQ(kg::run("/usr/bin/python3 " + kg::q(script) + " " + kg::q(good) + " " + kg::q(mutated)).status, 0);

  auto scan = d->call("ssh_scan");
  ASSERT_TRUE(scan.ok()) << scan.error->dump();
  std::map<std::string, J> by_name;
  for (const auto& e : *scan.value) by_name[e["file_name"].get<std::string>()] = e;
  ASSERT_EQ(by_name.size(), 4u) << scan.value->dump();
  EXPECT_EQ(by_name["id_latin1"]["comment"], "caf\uFFFD");
  EXPECT_EQ(by_name["id_\uFFFD\uFFFD"]["fingerprint"], kg::keygen_fingerprint(good));
  EXPECT_EQ(by_name["id_good"]["problem"], nullptr);
  EXPECT_NE(by_name["id_mutated"]["problem"], nullptr);

  auto r = d->call("ssh_import", {{"path", (ssh / "id_latin1").string()}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_EQ((*r.value)["title"], "caf\uFFFD");
  r = d->call("ssh_import", {{"path", mutated}});
  ASSERT_TRUE(r.error) << r.value->dump();
  ASSERT_TRUE(r.error->is_object()) << r.error->dump();
  EXPECT_TRUE(error_of(r).starts_with("bad_key ")) << error_of(r);
}

TEST_F(SshKeysDriver, NamingAndGeneration) {
  const std::string rsa = keygen("id_rsa", "rsa", 2048);
  ASSERT_EQ(kg::run("ssh-keygen -q -p -P '' -N '' -m PEM -f " + kg::q(rsa)).status, 0);
  const std::string pem = (ssh / "work key.pem").string();
  std::filesystem::rename(rsa, pem);
  auto r = d->call("ssh_import", {{"pem", kg::read_file(pem)}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ((*r.value)["title"], "未命名私钥");  // PKCS#1 carries no comment
  ASSERT_TRUE(d->call("purge_item", {{"id", (*r.value)["id"]}}).ok());
  r = d->call("ssh_import", {{"path", pem}, {"groupId", ""}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ((*r.value)["title"], "work key.pem");
  EXPECT_EQ((*r.value)["group_id"], nullptr);

  EXPECT_EQ(error_of(d->call("ssh_generate", {{"name", " \u3000"}})), "bad_request 名称不能为空");
  r = d->call("ssh_generate", {{"name", " Work laptop "}, {"comment", " "}, {"groupId", "g1"}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ((*r.value)["title"], "Work laptop");
  EXPECT_EQ((*r.value)["group_id"], "g1");
  auto item = d->call("get_item", {{"id", (*r.value)["id"]}});
  const J& body = (*item.value)["data"];
  EXPECT_EQ(body["algorithm"], "Ed25519");
  EXPECT_EQ(body["comment"], "Work laptop");
  EXPECT_TRUE(body["public_key"].get<std::string>().ends_with(" Work laptop"));
  EXPECT_EQ(body["agent_enabled"], true);
  EXPECT_EQ(body["require_confirm"], true);
  EXPECT_EQ((*item.value)["secret_fields"], J::array({"private_key"}));
}

TEST_F(SshKeysDriver, ItemCommandsNormalizeSshKeys) {
  const std::string rsa = keygen("id_rsa", "rsa", 2048);
  ASSERT_EQ(kg::run("ssh-keygen -q -p -P '' -N '' -m PEM -f " + kg::q(rsa)).status, 0);
  const std::string dsa = keygen("id_dsa", "dsa");
  const std::string pkcs1 = kg::read_file(rsa);

  EXPECT_EQ(error_of(d->call("create_item", {{"itemType", "ssh_key"}, {"data", {{"name", "k"}}}})),
            "bad_request 私钥不能为空");
  EXPECT_EQ(error_of(d->call("create_item", {{"itemType", "ssh_key"}, {"data", {{"name", "k"}, {"private_key", " \n"}}}})),
            "bad_request 私钥不能为空");
  auto r = d->call("create_item",
                   {{"itemType", "ssh_key"}, {"data", {{"name", "k"}, {"private_key", pkcs1}, {"agent_enabled", "yes"}}}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  const std::string id = (*r.value)["id"];
  auto text = d->call("reveal_field", {{"id", id}, {"field", "private_key"}});
  EXPECT_TRUE(text.value->get<std::string>().starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  auto body = (*d->call("get_item", {{"id", id}}).value)["data"];
  EXPECT_EQ(body["algorithm"], "RSA 2048");
  EXPECT_EQ(body["fingerprint"], kg::keygen_fingerprint(rsa));
  EXPECT_EQ(body["agent_enabled"], true);  // a string is replaced

  // Unchanged key (kept by the editor), flag dropped: the previous value stays.
  ASSERT_TRUE(d->call("ssh_set_flag", {{"id", id}, {"flag", "agent_enabled"}, {"value", false}}).ok());
  r = d->call("update_item", {{"id", id}, {"data", {{"name", "renamed"}}}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  body = (*d->call("get_item", {{"id", id}}).value)["data"];
  EXPECT_EQ(body["agent_enabled"], false);
  EXPECT_EQ(body["name"], "renamed");
  EXPECT_EQ(body["fingerprint"], kg::keygen_fingerprint(rsa));  // the same key, written out again

  EXPECT_EQ(error_of(d->call("update_item", {{"id", id}, {"data", {{"name", "k"}, {"private_key", kg::read_file(dsa)}}}})),
            "bad_key DSA 私钥已被 OpenSSH 弃用，请换成 Ed25519");
}

TEST_F(SshKeysDriver, ExportAndActions) {
  auto r = d->call("ssh_generate", {{"name", "Work laptop"}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  const std::string id = (*r.value)["id"];
  const std::string public_key = (*d->call("get_item", {{"id", id}}).value)["data"]["public_key"];

  auto pick = d->call("ssh_pick_export", {{"id", id}});
  ASSERT_TRUE(pick.ok()) << error_of(pick);
  EXPECT_EQ(*pick.value, export_to);
  const auto pick_lines = pick.own_lines();
  ASSERT_EQ(pick_lines.size(), 2u) << J(pick.lines).dump();
  EXPECT_EQ(pick_lines[0]["save_dialog"],
            J({{"title", "导出私钥"}, {"file_name", "id_ed25519_Work-laptop"}, {"folder", ssh.string()}, {"parent", "main"}}));

  EXPECT_EQ(d->call("ssh_exported", {{"id", id}}).value, J(nullptr));
  for (const char* bad : {"id_work", "", "  "})
    EXPECT_EQ(error_of(d->call("ssh_export", {{"id", id}, {"path", bad}})), "bad_request 请选择完整的导出路径");
  EXPECT_EQ(error_of(d->call("ssh_export", {{"id", id}, {"path", (data.path() / "nowhere" / "k").string()}})),
            "io 写入失败：No such file or directory");

  kg::write_file(export_to, "old");
  ::chmod(export_to.c_str(), 0644);
  kg::write_file(export_to + ".pub", "old");
  ::chmod(export_to.c_str(), 0644);
  ::chmod((export_to + ".pub").c_str(), 0640);
  r = d->call("ssh_export", {{"id", id}, {"path", "  " + export_to + "\n"}, {"passphrase", "export pass"}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(mode_of(export_to), 0600u);
  EXPECT_EQ(mode_of(export_to + ".pub"), 0640u);
  EXPECT_EQ(kg::read_file(export_to + ".pub"), public_key + "\n");
  EXPECT_EQ(kg::keygen_public(export_to, "export pass"), public_key);
  EXPECT_EQ(d->call("ssh_exported", {{"id", id}}).value, J({{"path", export_to}, {"exists", true}}));
  std::filesystem::remove(export_to);
  EXPECT_EQ(d->call("ssh_exported", {{"id", id}}).value, J({{"path", export_to}, {"exists", false}}));
  ASSERT_TRUE(d->call("ssh_forget_export", {{"id", id}}).ok());
  EXPECT_EQ(d->call("ssh_exported", {{"id", id}}).value, J(nullptr));

  // Exported without a passphrase: ssh-keygen reads it as it is.
  ASSERT_TRUE(d->call("ssh_export", {{"id", id}, {"path", export_to}, {"passphrase", ""}}).ok());
  EXPECT_EQ(kg::keygen_public(export_to), public_key);

  auto note = d->call("create_item", {{"itemType", "note"}, {"data", {{"title", "n"}, {"private_key", "x"}}}});
  const std::string note_id = (*note.value)["id"];
  EXPECT_EQ(error_of(d->call("ssh_export", {{"id", note_id}, {"path", export_to}})), "not_found 条目不存在");
  EXPECT_EQ(error_of(d->call("ssh_set_flag", {{"id", note_id}, {"flag", "agent_enabled"}, {"value", true}})),
            "not_found 条目不存在");
  EXPECT_EQ(error_of(d->call("ssh_copy_public", {{"id", note_id}})), "not_found 没有公钥");

  auto copied = d->call("ssh_copy_public", {{"id", id}});
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied.clipboard, std::vector<std::string>{public_key});

  EXPECT_EQ(error_of(d->call("ssh_set_flag", {{"id", id}, {"flag", "Agent_Enabled"}, {"value", false}})),
            "bad_request 未知开关");
  auto flag = d->call("ssh_set_flag", {{"id", id}, {"flag", "require_confirm"}, {"value", false}});
  ASSERT_TRUE(flag.ok()) << error_of(flag);
  EXPECT_EQ(*flag.value, J(nullptr));
  EXPECT_TRUE(has_event(flag, "items-changed"));
  EXPECT_TRUE(has_event(flag, "agent-changed"));
  EXPECT_EQ((*d->call("get_item", {{"id", id}}).value)["data"]["require_confirm"], false);

  auto site = d->call("ssh_open_site", {{"site", "gitlab"}});
  ASSERT_TRUE(site.ok());
  EXPECT_EQ(site.opened, std::vector<J>{J({{"url", "https://gitlab.com/-/user_settings/ssh_keys"}})});
  EXPECT_EQ(error_of(d->call("ssh_open_site", {{"site", "GitHub"}})), "bad_request 未知网站");

  ASSERT_TRUE(d->call("lock").ok());
  EXPECT_EQ(error_of(d->call("ssh_exported", {{"id", id}})), "locked 保险库已锁定");
  EXPECT_TRUE(d->call("ssh_forget_export", {{"id", id}}).ok());
  EXPECT_EQ(error_of(d->call("ssh_scan")), "locked 保险库已锁定");
}

TEST(SshPickExport, TheDialogsAnswerBecomesALocalPathOrNothing) {
  struct Case {
    std::optional<std::string> answer;
    J reply;
  };
  const Case cases[] = {
      {"file:///tmp/out/id%20work", "/tmp/out/id work"},
      {"file://localhost/tmp/a%2", "/tmp/a%2"},
      {"https://example.com/id", nullptr},
      {std::nullopt, nullptr},  // cancelled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.value_or("cancel"));
    TempDir data;
    std::vector<std::string> extra = {"--cheap-kdf"};
    if (c.answer) extra.insert(extra.end(), {"--save-answer", *c.answer});
    CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, extra);
    ASSERT_TRUE(d.call("create_vault", {{"password", "pw"}, {"email", "me@example.com"}, {"withRecoveryCode", false}}).ok());
    auto made = d.call("ssh_generate", {{"name", "k"}});
    ASSERT_TRUE(made.ok());
    auto pick = d.call("ssh_pick_export", {{"id", (*made.value)["id"]}});
    ASSERT_TRUE(pick.ok()) << error_of(pick);
    EXPECT_EQ(*pick.value, c.reply);
  }
  TempDir data;
  CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, {"--cheap-kdf"});
  ASSERT_TRUE(d.call("create_vault", {{"password", "pw"}, {"email", "me@example.com"}, {"withRecoveryCode", false}}).ok());
  EXPECT_EQ(error_of(d.call("ssh_pick_export", {{"id", "missing"}})), "not_found 条目不存在");
}

}  // namespace
}  // namespace zq::app::test
