// The key layer against the real ssh-keygen and openssl: keys of every kind
// made by them parse to the public line and fingerprint ssh-keygen derives,
// our output is read back by ssh-keygen, our signatures pass its check, and
// every refusal carries its text.

#include <map>

#include <openssl/sha.h>

#include <zq/ssh/bcrypt_pbkdf.hpp>

#include "ssh_keygen.hpp"

namespace zq::ssh {
// Readable failures: the variant and the user's text.
inline void PrintTo(const KeyError& e, std::ostream* os) { *os << static_cast<int>(e.kind) << " " << e.message(); }
}  // namespace zq::ssh

namespace zq::ssh::test {
namespace {

using Kind = KeyError::Kind;

// Keys made once for the whole suite (RSA generation is slow).
struct Keys : ::testing::Test {
  static inline TempDir* dir = nullptr;
  static inline std::map<std::string, std::string>* paths = nullptr;

  static void SetUpTestSuite() {
    dir = new TempDir;
    paths = new std::map<std::string, std::string>;
    auto& p = *paths;
    p["ed25519"] = keygen(*dir, "id_ed25519", "ed25519");
    p["p256"] = keygen(*dir, "id_p256", "ecdsa", 256);
    p["p384"] = keygen(*dir, "id_p384", "ecdsa", 384);
    p["p521"] = keygen(*dir, "id_p521", "ecdsa", 521);
    p["rsa2048"] = keygen(*dir, "id_rsa2048", "rsa", 2048);
    p["rsa3072"] = keygen(*dir, "id_rsa3072", "rsa", 3072);
    p["rsa1024"] = keygen(*dir, "id_rsa1024", "rsa", 1024);
    p["dsa"] = keygen(*dir, "id_dsa", "dsa");
  }
  static void TearDownTestSuite() {
    delete paths;
    delete dir;
  }

  static std::string text(const std::string& name) { return read_file(paths->at(name)); }
  static std::string path(const std::string& name) { return paths->at(name); }

  // A copy of a key file converted by `ssh-keygen -p` with `args`.
  static std::string converted(const std::string& name, const std::string& copy, const std::string& args) {
    const std::string to = dir->file(copy);
    std::filesystem::copy_file(path(name), to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0600);
    EXPECT_EQ(run("ssh-keygen -q -p -P '' -f " + q(to) + " " + args).status, 0) << args;
    return to;
  }

  static std::string openssl(const std::string& copy, const std::string& cmd) {
    const std::string to = dir->file(copy);
    EXPECT_EQ(run("openssl " + cmd + " -out " + q(to)).status, 0) << cmd;
    return to;
  }
};

KeyError parse_error(const std::string& text, std::optional<std::string_view> pass = std::nullopt) {
  auto k = parse_private(text, pass);
  EXPECT_FALSE(k) << "accepted";
  return k ? KeyError{} : k.error();
}

// An SSHSIG signature file over `data` made with our sign(), for
// `ssh-keygen -Y check-novalidate`.
std::string sshsig(const PrivateKey& key, const std::string& data) {
  unsigned char h[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(data.data()), data.size(), h);
  const std::string magic = "SSHSIG";
  wire::Writer signed_data;
  signed_data.raw(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(magic.data()), 6));
  signed_data.string("file");
  signed_data.string("");
  signed_data.string("sha512");
  signed_data.string(std::span<const std::uint8_t>(h, sizeof(h)));
  auto sig = sign(key, signed_data.bytes().span(), kRsaSha2_512);
  EXPECT_TRUE(sig) << sig.error().message();
  wire::Writer w;
  w.raw(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(magic.data()), 6));
  w.u32(1);
  w.string(key.public_key().blob());
  w.string("file");
  w.string("");
  w.string("sha512");
  w.string(sig ? sig->encode() : Bytes{});
  return armour("SSH SIGNATURE", w.bytes().span());
}

TEST_F(Keys, RoundTripMatchesSshKeygen) {
  struct Case {
    const char* name;
    const char* label;
  };
  const Case cases[] = {{"ed25519", "Ed25519"},   {"p256", "ECDSA P-256"}, {"p384", "ECDSA P-384"},
                        {"p521", "ECDSA P-521"},  {"rsa2048", "RSA 2048"},  {"rsa3072", "RSA 3072"}};
  const std::string data = "data signed by the agent";
  write_file(dir->file("data"), data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parse_private("\n\n  " + text(c.name) + "\n\n", std::nullopt);
    ASSERT_TRUE(key) << key.error().message();
    const KeyInfo i = info(*key);
    EXPECT_EQ(i.algorithm, c.label);
    EXPECT_EQ(i.public_key, keygen_public(path(c.name)));
    EXPECT_EQ(i.fingerprint, keygen_fingerprint(path(c.name)));
    EXPECT_EQ(i.comment, "me@test");

    // The stored form: LF only, 70 columns, and ssh-keygen reads it.
    auto stored = to_openssh(*key);
    ASSERT_TRUE(stored);
    const std::string s = text_of(*stored);
    EXPECT_EQ(s.find('\r'), std::string::npos);
    std::istringstream lines(s);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 70u);
    write_file(dir->file("stored"), s);
    ::chmod(dir->file("stored").c_str(), 0600);
    EXPECT_EQ(keygen_public(dir->file("stored")), i.public_key);
    auto again = from_stored(s);
    ASSERT_TRUE(again);
    EXPECT_EQ(info(*again), i);

    // An encrypted export opens in ssh-keygen with the passphrase.
    auto exported = export_openssh(*key, "export pass");
    ASSERT_TRUE(exported);
    EXPECT_NE(text_of(*exported).find("OPENSSH PRIVATE KEY"), std::string::npos);
    write_file(dir->file("exported"), text_of(*exported));
    ::chmod(dir->file("exported").c_str(), 0600);
    EXPECT_EQ(keygen_public(dir->file("exported"), "export pass"), i.public_key);
    EXPECT_EQ(parse_error(text_of(*exported)).kind, Kind::NeedPassphrase);

    // Our signatures pass ssh-keygen's check.
    write_file(dir->file("data.sig"), sshsig(*key, data));
    EXPECT_EQ(run("ssh-keygen -Y check-novalidate -n file -s " + q(dir->file("data.sig")) + " < " + q(dir->file("data")))
                  .status,
              0);
  }
}

TEST_F(Keys, EncryptedOpenSshFilesFromSshKeygen) {
  struct Case {
    const char* args;
  };
  const Case cases[] = {{"-a 1"}, {"-a 3"}, {"-a 16"}, {"-a 2 -Z aes128-ctr"}, {"-a 2 -Z aes192-cbc"},
                        {"-a 2 -Z aes256-cbc"}, {"-a 2 -Z aes128-gcm@openssh.com"},
                        {"-a 2 -Z aes256-gcm@openssh.com"}, {"-a 2 -Z chacha20-poly1305@openssh.com"}};
  const std::string want = keygen_public(path("ed25519"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string file = converted("ed25519", "enc", std::string("-N 'secret pass' ") + c.args);
    const std::string t = read_file(file);
    EXPECT_EQ(parse_error(t).kind, Kind::NeedPassphrase);
    EXPECT_EQ(parse_error(t, "").kind, Kind::NeedPassphrase);
    EXPECT_EQ(parse_error(t, "wrong pass").kind, Kind::WrongPassphrase);
    auto key = parse_private(t, "secret pass");
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(info(*key).public_key, want);
  }
}

TEST_F(Keys, PemFormsFromSshKeygenAndOpenssl) {
  struct Case {
    const char* name;
    std::string file;
    const char* label;
  };
  const std::string p256_explicit =
      openssl("p256x.pem", "ecparam -name prime256v1 -genkey -noout -param_enc explicit");
  const Case cases[] = {
      {"rsa2048 PKCS#1", converted("rsa2048", "rsa.pem", "-N '' -m PEM"), "RSA 2048"},
      {"rsa2048 PKCS#8", converted("rsa2048", "rsa.p8", "-N '' -m PKCS8"), "RSA 2048"},
      {"p256 SEC1", converted("p256", "p256.pem", "-N '' -m PEM"), "ECDSA P-256"},
      {"p384 PKCS#8", converted("p384", "p384.p8", "-N '' -m PKCS8"), "ECDSA P-384"},
      {"ed25519 PKCS#8", openssl("ed.p8", "genpkey -algorithm ed25519"), "Ed25519"},
      {"p256 explicit SEC1", p256_explicit, "ECDSA P-256"},
      {"p256 explicit PKCS#8", openssl("p256x.p8", "pkcs8 -topk8 -nocrypt -in " + q(p256_explicit)), "ECDSA P-256"},
      {"p384 compressed", openssl("p384c.pem", "ec -in " + q(converted("p384", "p384.sec1", "-N '' -m PEM")) +
                                                   " -conv_form compressed"),
       "ECDSA P-384"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parse_private(read_file(c.file), "ignored for PEM");
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(info(*key).algorithm, c.label);
    EXPECT_EQ(key->comment(), "");
    // The same public key as ssh-keygen derives from the file (it cannot
    // read PKCS#8 Ed25519 files).
    const std::string theirs = keygen_public(c.file);
    if (std::string_view(c.name) == "ed25519 PKCS#8") continue;
    EXPECT_EQ(info(*key).public_key, theirs.substr(0, theirs.find(' ', theirs.find(' ') + 1)));
  }
}

TEST_F(Keys, RefusalsCarryTheirTexts) {
  // Crafted OpenSSH files.
  auto ed = parse_private(text("ed25519"), std::nullopt);
  ASSERT_TRUE(ed);
  auto other = generate_ed25519("");
  ASSERT_TRUE(other);
  wire::Reader ours(ed->fields().span());
  auto pk = ours.string();
  wire::Reader theirs(other->fields().span());
  theirs.string();
  auto their_sk = theirs.string();
  wire::Writer mixed;  // our public key, their seed
  mixed.string(*pk);
  Bytes sk(their_sk->begin(), their_sk->begin() + 32);
  sk.insert(sk.end(), pk->begin(), pk->end());
  mixed.string(sk);
  const std::string mismatched = plain_openssh("ssh-ed25519", ed->public_key().blob(), mixed.bytes().span(), "");

  wire::Writer sk_pub, sk_fields;
  sk_pub.string("sk-ssh-ed25519@openssh.com");
  sk_pub.string(*pk);
  sk_pub.string("ssh:");
  sk_fields.string(*pk);
  sk_fields.string("ssh:");
  sk_fields.byte(1);
  sk_fields.string("handle");
  sk_fields.string("");
  const std::string security_key =
      plain_openssh("sk-ssh-ed25519@openssh.com", to_bytes(sk_pub.bytes()), sk_fields.bytes().span(), "");

  wire::Writer odd_pub;
  odd_pub.string("foo@example.com");
  odd_pub.string("x");
  const std::string odd_kind = plain_openssh("foo@example.com", to_bytes(odd_pub.bytes()), Bytes{1, 2, 3}, "");

  auto p521_file = split_openssh(text("p521"));
  ASSERT_TRUE(p521_file);
  p521_file->section.resize(p521_file->section.size() - 24);  // cut off: no longer decodes
  const std::string broken_p521 = join_openssh(*p521_file);

  const std::string slow = converted("ed25519", "slow", "-N pw -a 1");
  auto slow_file = split_openssh(read_file(slow));
  ASSERT_TRUE(slow_file);
  slow_file->kdf_options[slow_file->kdf_options.size() - 1] = 0xE9;  // 1 → 1001 rounds
  slow_file->kdf_options[slow_file->kdf_options.size() - 2] = 0x03;
  const std::string too_many_rounds = join_openssh(*slow_file);
  slow_file = split_openssh(read_file(slow));
  slow_file->cipher = "3des-cbc";
  const std::string old_cipher = join_openssh(*slow_file);

  const std::string rsa2040 = openssl("rsa2040", "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2040");
  const std::string p521_p8 = openssl("p521.p8", "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521");
  const std::string p521_sec1 = openssl("p521.pem", "ecparam -name secp521r1 -genkey -noout");
  const std::string p256x = openssl("p256x2.pem", "ecparam -name prime256v1 -genkey -noout -param_enc explicit");
  const std::string p256x_compressed =
      openssl("p256xc.pem", "ec -in " + q(p256x) + " -conv_form compressed -param_enc explicit");
  const std::string pkcs8_encrypted =
      openssl("enc.p8", "pkcs8 -topk8 -v2 aes-256-cbc -passout pass:pw -in " +
                            q(openssl("ed-plain.p8", "genpkey -algorithm ed25519")));
  const std::string proc_type = converted("rsa2048", "rsa.old", "-N pw123 -m PEM");

  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string_view> pass;
    KeyError want;
  };
  const Case cases[] = {
      {"PuTTY", "  \nPuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n", {},
       KeyError::Unsupported("这是 PuTTY 格式的私钥，请先用 PuTTYgen 的 Conversions → Export OpenSSH key 导出")},
      {"no label", "ssh-ed25519 AAAA", {}, KeyError::Invalid("没有找到 -----BEGIN … PRIVATE KEY----- 开头")},
      {"unknown label", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----", {},
       KeyError::Invalid("不认识的格式 CERTIFICATE")},
      {"Proc-Type", read_file(proc_type), "pw123",
       KeyError::Unsupported("这是旧格式的加密私钥，先运行 ssh-keygen -p -f <私钥文件> 转成 OpenSSH 新格式再导入")},
      {"encrypted PKCS#8", read_file(pkcs8_encrypted), "pw",
       KeyError::Unsupported("这是旧格式的加密私钥，先运行 ssh-keygen -p -f <私钥文件> 转成 OpenSSH 新格式再导入")},
      {"DSA OpenSSH", text("dsa"), {}, KeyError::Unsupported("DSA 私钥已被 OpenSSH 弃用，请换成 Ed25519")},
      {"DSA PEM", "-----BEGIN DSA PRIVATE KEY-----\nAAAA\n-----END DSA PRIVATE KEY-----", {},
       KeyError::Unsupported("DSA 私钥已被 OpenSSH 弃用，请换成 Ed25519")},
      {"broken P-521", broken_p521, {},
       KeyError::Unsupported("暂时导入不了这把 ECDSA P-521 私钥（依赖库的已知问题），建议换成 Ed25519")},
      {"P-521 PKCS#8", read_file(p521_p8), {},
       KeyError::Unsupported("只支持 RSA、Ed25519、ECDSA P-256 / P-384 的 PKCS#8 私钥")},
      {"P-521 SEC1", read_file(p521_sec1), {}, KeyError::Unsupported("只支持 P-256 和 P-384 曲线的 EC 私钥")},
      {"explicit, compressed point", read_file(p256x_compressed), {},
       KeyError::Unsupported("只支持 P-256 和 P-384 曲线的 EC 私钥")},
      {"RSA 1024", text("rsa1024"), {}, KeyError::Unsupported("RSA 私钥至少要 2048 位")},
      {"RSA 2040", read_file(rsa2040), {}, KeyError::Unsupported("RSA 私钥至少要 2048 位")},
      {"security key", security_key, {},
       KeyError::Unsupported("FIDO 硬件安全密钥（-sk）要插着设备才能签名，不能导入")},
      {"other kind", odd_kind, {}, KeyError::Unsupported("不支持这种私钥类型")},
      {"mismatch", mismatched, {}, KeyError::Invalid("私钥和公钥不匹配")},
      {"1001 rounds", too_many_rounds, "pw", KeyError::Invalid("bcrypt 轮数 1001 太多（最多 1000）")},
      {"3des-cbc", old_cipher, "pw", KeyError::Invalid("不支持的加密算法 3des-cbc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_error(c.text, c.pass), c.want);
  }
  EXPECT_EQ(KeyError::Invalid("x").message(), "不是有效的私钥：x");
  EXPECT_EQ(KeyError::NeedPassphrase().message(), "私钥有密码保护，请输入密码");
  EXPECT_EQ(KeyError::WrongPassphrase().message(), "私钥密码不正确");
}

TEST_F(Keys, RsaSizeBoundaryIsInWholeBytes) {
  const std::string rsa2041 = openssl("rsa2041", "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2041");
  auto key = parse_private(read_file(rsa2041), std::nullopt);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(info(*key).algorithm, "RSA 2048");
}

TEST_F(Keys, SignatureFlags) {
  auto rsa = parse_private(text("rsa2048"), std::nullopt);
  auto ed = parse_private(text("ed25519"), std::nullopt);
  auto p521 = parse_private(text("p521"), std::nullopt);
  ASSERT_TRUE(rsa && ed && p521);
  const Bytes data = {1, 2, 3};
  EXPECT_EQ(sign(*rsa, data, 0).error(), KeyError::Unsupported("拒绝 SHA-1（ssh-rsa）签名：对方太旧，只支持已弃用的算法"));
  struct Case {
    const PrivateKey* key;
    std::uint32_t flags;
    const char* algorithm;
  };
  const Case cases[] = {{&*rsa, 2, "rsa-sha2-256"},      {&*rsa, 4, "rsa-sha2-512"},
                        {&*rsa, 6, "rsa-sha2-512"},      {&*ed, 0, "ssh-ed25519"},
                        {&*ed, 2, "ssh-ed25519"},        {&*p521, 0, "ecdsa-sha2-nistp521"}};
  for (const auto& c : cases) {
    auto sig = sign(*c.key, data, c.flags);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->algorithm, c.algorithm);
    EXPECT_TRUE(verify(c.key->public_key(), data, *sig));
    EXPECT_FALSE(verify(c.key->public_key(), Bytes{1, 2, 4}, *sig));
  }
}

TEST_F(Keys, GeneratedKeys) {
  auto key = generate_ed25519("Work laptop");
  ASSERT_TRUE(key);
  KeyInfo i = info(*key);
  EXPECT_EQ(i.algorithm, "Ed25519");
  EXPECT_EQ(i.comment, "Work laptop");
  EXPECT_TRUE(i.public_key.ends_with(" Work laptop"));
  auto stored = to_openssh(*key);
  write_file(dir->file("gen"), text_of(*stored));
  ::chmod(dir->file("gen").c_str(), 0600);
  EXPECT_EQ(keygen_public(dir->file("gen")), i.public_key);

  // Exports under a passphrase: aes256-ctr, bcrypt with 16 rounds and a
  // fresh 16-byte salt each time.
  std::vector<Bytes> salts;
  for (int i = 0; i < 2; ++i) {
    auto exported = export_openssh(*key, "pass phrase");
    ASSERT_TRUE(exported);
    auto file = split_openssh(text_of(*exported));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->cipher, "aes256-ctr");
    EXPECT_EQ(file->kdf, "bcrypt");
    wire::Reader opts(file->kdf_options);
    auto salt = opts.string();
    ASSERT_TRUE(salt);
    EXPECT_EQ(salt->size(), 16u);
    EXPECT_EQ(opts.u32(), 16u);
    salts.emplace_back(salt->begin(), salt->end());
  }
  EXPECT_NE(salts[0], salts[1]);
  EXPECT_EQ(split_openssh(text_of(*export_openssh(*key, "")))->cipher, "none");  // empty: unencrypted

  auto bare = generate_ed25519("");
  ASSERT_TRUE(bare);
  const std::string line = info(*bare).public_key;
  EXPECT_EQ(line.find(' '), line.rfind(' '));  // "ssh-ed25519 <base64>", nothing after
  EXPECT_NE(info(*bare).fingerprint, i.fingerprint);
}

TEST_F(Keys, PublicLinesAndCertificates) {
  const std::string line = keygen_public(path("p256"));
  auto parsed = parse_public_line("  " + line + "\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->comment, "me@test");
  EXPECT_EQ(public_line(parsed->key, parsed->comment), line);
  EXPECT_FALSE(parse_public_line("ssh-rsa " + line.substr(line.find(' ') + 1)));  // type and blob disagree
  EXPECT_FALSE(parse_public_line("ssh-ed25519 !!!"));

  // A certificate stands for the key inside it.
  const std::string ca = keygen(*dir, "ca", "ed25519");
  ASSERT_EQ(run("ssh-keygen -q -s " + q(ca) + " -I id -n me " + q(path("ed25519") + ".pub")).status, 0);
  auto cert = parse_public_line(read_file(path("ed25519") + "-cert.pub"));
  ASSERT_TRUE(cert) << cert.error().message();
  auto plain = parse_public_line(read_file(path("ed25519") + ".pub"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(cert->key, plain->key);
  EXPECT_EQ(cert->key.algorithm(), "ssh-ed25519");
}

TEST(BcryptPbkdf, RefusesDegenerateInputs) {
  std::uint8_t out[48];
  const std::uint8_t salt[16] = {};
  EXPECT_FALSE(bcrypt_pbkdf("", salt, 16, out));
  EXPECT_FALSE(bcrypt_pbkdf("pw", {}, 16, out));
  EXPECT_FALSE(bcrypt_pbkdf("pw", salt, 0, out));
  EXPECT_TRUE(bcrypt_pbkdf("pw", salt, 1, out));
}

TEST_F(Keys, ScanDir) {
  TempDir ssh;
  auto copy = [&](const std::string& from, const std::string& name) {
    std::filesystem::copy_file(from, ssh.file(name));
  };
  copy(path("ed25519"), "Work");
  copy(path("ed25519"), "id_ed25519");
  write_file(ssh.file("id_ed25519.pub"), "ssh-ed25519 " + keygen_public(path("ed25519")).substr(12, 68) + " from pub\n");
  copy(path("rsa1024"), "id_rsa");
  copy(path("dsa"), "id_dsa");
  copy(converted("ed25519", "scan-enc", "-N pw -a 1"), "id_enc");
  write_file(ssh.file("putty.ppk"), "PuTTY-User-Key-File-3: ssh-ed25519\n");
  write_file(ssh.file("putty-indented.ppk"), " PuTTY-User-Key-File-3: ssh-ed25519\n");
  write_file(ssh.file("broken"), "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
  copy(path("ed25519"), "config");
  copy(path("ed25519"), "known_hosts");
  copy(path("ed25519"), "lonely.pub");
  std::filesystem::create_symlink(ssh.file("Work"), ssh.file("link"));
  write_file(ssh.file("huge"), "-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(65537 - 36, 'A'));
  ASSERT_EQ(std::filesystem::file_size(ssh.file("huge")), 65537u);
  write_file(ssh.file("notes.txt"), "nothing here");

  auto found = scan_dir(ssh.path());
  std::vector<std::string> names;
  for (const auto& c : found) names.push_back(c.file_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Work", "broken", "id_dsa", "id_ed25519", "id_enc", "id_rsa", "putty.ppk"}));
  const std::string fp = keygen_fingerprint(path("ed25519"));
  std::map<std::string, Candidate> by;
  for (const auto& c : found) by[c.file_name] = c;
  EXPECT_EQ(by["Work"].path, ssh.file("Work"));
  EXPECT_EQ(by["Work"].comment, "me@test");
  EXPECT_EQ(by["id_ed25519"].comment, "from pub");  // the companion .pub wins
  EXPECT_EQ(by["id_ed25519"].fingerprint, fp);
  EXPECT_TRUE(by["id_enc"].encrypted);
  EXPECT_EQ(by["id_enc"].fingerprint, fp);
  EXPECT_FALSE(by["id_enc"].problem);
  EXPECT_EQ(by["id_rsa"].algorithm, "RSA 1024");
  EXPECT_FALSE(by["id_rsa"].problem);  // size is not checked by the scan
  EXPECT_EQ(by["id_dsa"].problem, "DSA 私钥已被 OpenSSH 弃用，请换成 Ed25519");
  EXPECT_TRUE(by["broken"].problem->starts_with("不是有效的私钥："));
  EXPECT_FALSE(by["broken"].algorithm);
  EXPECT_EQ(by["putty.ppk"].problem, "这是 PuTTY 格式的私钥，请先用 PuTTYgen 的 Conversions → Export OpenSSH key 导出");

  EXPECT_TRUE(scan_dir(ssh.path() / "missing").empty());
}

}  // namespace
}  // namespace zq::ssh::test
