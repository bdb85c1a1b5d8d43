/*
 * Gives tests reference keys from ssh-keygen, and key files taken apart and rebuilt field by
 * field. The keygen functions build a shell command, quote its paths with q and send it through
 * run, whose output they reduce to the part a test compares. On the other side, split_openssh
 * decodes a private-key file into an OpensshFile, a test may change a field, and join_openssh
 * encodes it again. The functions share no state except files on disk, so a TempDir must outlive
 * the use of paths taken from it.
 */
#pragma once
// Test helpers: a temporary folder, and keys made by the real ssh-keygen and
// openssl in it. Commands run through the shell with paths the test made.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sodium.h>

#include <zq/ssh/key.hpp>
#include <zq/ssh/wire.hpp>

namespace zq::ssh::test {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // The process id and a random number keep test processes that run at once in separate folders.
    path_ = std::filesystem::temp_directory_path() /
            ("zq-ssh-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct Run {
  // Stays -1 when the command could not be started or was ended by a signal; a normal exit gives 0
  // to 255.
  int status = -1;
  std::string out;
};

// Runs `cmd` with /bin/sh; standard output captured, standard error dropped.
inline Run run(const std::string& cmd) {
  Run r;
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  // Called only after reading to end of file, so a command with much output is not left blocked on
  // a full pipe.
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Makes one shell word of the text, which must itself contain no single quote, as nothing is
// escaped.
inline std::string q(const std::string& s) { return "'" + s + "'"; }

// ssh-keygen -t <type> [-b bits] with `args`; the key's path.
inline std::string keygen(const TempDir& dir, const std::string& name, const std::string& type, int bits = 0,
                          const std::string& args = "-N ''", const std::string& comment = "me@test") {
  const std::string path = dir.file(name);
  // Zero bits leaves out -b, so ssh-keygen picks its default size. Empty standard input keeps a
  // prompt from waiting for an answer.
  std::string cmd = "ssh-keygen -q -t " + type + (bits ? " -b " + std::to_string(bits) : "") + " -C " + q(comment) +
                    " -f " + q(path) + " " + args + " </dev/null";
  const Run r = run(cmd);
  // A failure marks the test but does not stop it; the path is returned either way.
  EXPECT_EQ(r.status, 0) << cmd;
  return path;
}

inline std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The public line ssh-keygen derives from a private key file.
inline std::string keygen_public(const std::string& path, const std::string& pass = "") {
  return trim(run("ssh-keygen -y -P " + q(pass) + " -f " + q(path)).out);
}

// The SHA-256 fingerprint ssh-keygen prints for a key file.
inline std::string keygen_fingerprint(const std::string& path) {
  const std::string out = run("ssh-keygen -l -E sha256 -f " + q(path)).out;
  const auto at = out.find("SHA256:");
  if (at == std::string::npos) return {};
  // Cuts at the next space: "256 SHA256:abc me@test (ED25519)" gives "SHA256:abc".
  return out.substr(at, out.find(' ', at) - at);
}

inline std::string text_of(const core::SecretBytes& b) { return std::string(b.view()); }

// An OpenSSH private-key file's fields, for building crafted files.
struct OpensshFile {
  std::string cipher = "none", kdf = "none";
  Bytes kdf_options, public_blob, section, tail;
};

inline Bytes unb64(std::string_view text) {
  // Base64 turns four characters into at most three bytes, so the text's length is always room
  // enough.
  Bytes out(text.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}

inline std::string b64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a closing NUL, dropped here: 3 bytes give 5, then 4 characters.
  out.pop_back();
  return out;
}

inline std::string armour(const std::string& label, std::span<const std::uint8_t> der) {
  std::string body = b64(der), out = "-----BEGIN " + label + "-----\n";
  // 100 bytes encode to 136 characters, so the body becomes lines of 70 and 66.
  for (std::size_t i = 0; i < body.size(); i += 70) out += body.substr(i, 70) + "\n";
  return out + "-----END " + label + "-----\n";
}

inline Bytes pem_bytes(const std::string& text) {
  auto a = text.find('\n');
  auto b = text.find("-----END");
  return unb64(text.substr(a + 1, b - a - 1));
}

inline Bytes to_bytes(const core::SecretBytes& b) { return Bytes(b.begin(), b.end()); }

inline std::optional<OpensshFile> split_openssh(const std::string& text) {
  Bytes file = pem_bytes(text);
  wire::Reader r(file);
  // Skips the magic, "openssh-key-v1" and its NUL.
  if (!r.take(15)) return std::nullopt;
  OpensshFile f;
  auto c = r.text(), k = r.text();
  auto o = r.string();
  // The key count must be present but is not kept; join_openssh always writes 1.
  auto n = r.u32();
  auto pub = r.string();
  auto sec = r.string();
  if (!c || !k || !o || !n || !pub || !sec) return std::nullopt;
  f.cipher = std::string(*c);
  f.kdf = std::string(*k);
  f.kdf_options.assign(o->begin(), o->end());
  f.public_blob.assign(pub->begin(), pub->end());
  f.section.assign(sec->begin(), sec->end());
  f.tail.assign(r.rest().begin(), r.rest().end());
  return f;
}

inline std::string join_openssh(const OpensshFile& f) {
  wire::Writer w;
  // The explicit length keeps the NUL, which is part of the magic.
  w.raw(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("openssh-key-v1\0"), 15));
  w.string(f.cipher);
  w.string(f.kdf);
  w.string(f.kdf_options);
  w.u32(1);
  w.string(f.public_blob);
  w.string(f.section);
  w.raw(f.tail);
  return armour("OPENSSH PRIVATE KEY", w.bytes().span());
}

// A plain file with one key of `type` and its private `fields`.
inline std::string plain_openssh(std::string_view type, const Bytes& public_blob,
                                 std::span<const std::uint8_t> fields, std::string_view comment) {
  wire::Writer s;
  // The format repeats one check number so that a reader can tell a correct decryption; the two
  // must match.
  s.u32(7);
  s.u32(7);
  s.string(type);
  s.raw(fields);
  s.string(comment);
  // Pads with 1, 2, 3 and so on to a multiple of 8: a 61-byte section gains 1, 2, 3 and ends at
  // 64.
  for (std::uint8_t i = 1; s.bytes().size() % 8 != 0; ++i) s.byte(i);
  OpensshFile f;
  f.public_blob = public_blob;
  f.section = to_bytes(s.bytes());
  return join_openssh(f);
}

}  // namespace zq::ssh::test
