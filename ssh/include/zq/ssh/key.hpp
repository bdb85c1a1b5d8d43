#pragma once
// SSH keys: parsing the private-key texts users paste or pick (OpenSSH,
// PKCS#1, PKCS#8, SEC1 in PEM armour), refusing what the agent cannot serve,
// the public side (OpenSSH line, SHA-256 fingerprint, label), Ed25519
// generation, the OpenSSH form the vault stores and exports, agent
// signatures, and the scan of a folder for key files.
//
// Stateless: every function may run on any thread. Private key material is
// held in wiped buffers only and never appears in an error text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zq/core/secret_bytes.hpp>

namespace zq::ssh {

struct KeyError {
  enum class Kind : std::uint8_t {
    NeedPassphrase,   // an encrypted key and no (or an empty) passphrase
    WrongPassphrase,  // the passphrase does not decrypt the key
    Unsupported,      // a key the system refuses; `text` is the whole user message
    Invalid,          // unreadable; `text` is the detail
  };
  Kind kind = Kind::Invalid;
  std::string text;

  static KeyError NeedPassphrase() { return {Kind::NeedPassphrase, {}}; }
  static KeyError WrongPassphrase() { return {Kind::WrongPassphrase, {}}; }
  static KeyError Unsupported(std::string message) { return {Kind::Unsupported, std::move(message)}; }
  static KeyError Invalid(std::string detail) { return {Kind::Invalid, std::move(detail)}; }

  // "私钥有密码保护，请输入密码", "私钥密码不正确", the message itself, or
  // "不是有效的私钥：" followed by the detail.
  std::string message() const;

  friend bool operator==(const KeyError&, const KeyError&) = default;
};

template <class T>
using KeyResult = std::expected<T, KeyError>;

using Bytes = std::vector<std::uint8_t>;

enum class KeyKind : std::uint8_t { Ed25519, Ecdsa, Rsa, Dsa, SkEcdsa, SkEd25519, Other };
enum class Curve : std::uint8_t { P256, P384, P521 };

// The public key data: the SSH wire blob (algorithm name and key fields, no
// comment). Two keys are the same key when their blobs are equal.
class PublicKey {
 public:
  // Checks the blob's structure for the kinds we know; other algorithm names
  // are kept as an opaque kind. A certificate blob gives the key inside it.
  static KeyResult<PublicKey> from_blob(std::span<const std::uint8_t> blob);

  KeyKind kind() const noexcept { return kind_; }
  std::optional<Curve> curve() const noexcept { return curve_; }
  const std::string& algorithm() const noexcept { return algorithm_; }
  const Bytes& blob() const noexcept { return blob_; }

  friend bool operator==(const PublicKey& a, const PublicKey& b) noexcept { return a.blob_ == b.blob_; }

 private:
  KeyKind kind_ = KeyKind::Other;
  std::optional<Curve> curve_;
  std::string algorithm_;
  Bytes blob_;
};

// One OpenSSH public key line: "<algorithm> <base64 blob>[ <comment>]".
struct PublicLine {
  PublicKey key;
  std::string comment;
};
KeyResult<PublicLine> parse_public_line(std::string_view line);

// What an encrypted openssh-key-v1 file keeps until it is decrypted.
struct EncryptedSection;

// A private key: its public half, comment and private fields (the OpenSSH
// private-section encoding of the key type's fields, in a wiped buffer), or,
// for an OpenSSH file read without its passphrase, the still-encrypted file.
class PrivateKey {
 public:
  const PublicKey& public_key() const noexcept { return public_; }
  KeyKind kind() const noexcept { return public_.kind(); }
  const std::string& comment() const noexcept { return comment_; }
  void set_comment(std::string comment) { comment_ = std::move(comment); }
  bool encrypted() const noexcept { return encrypted_ != nullptr; }
  // The private-section fields after the type name (no comment, no padding).
  const core::SecretBytes& fields() const noexcept { return fields_; }

  PrivateKey(PublicKey pub, std::string comment, core::SecretBytes fields)
      : public_(std::move(pub)), comment_(std::move(comment)), fields_(std::move(fields)) {}
  PrivateKey(PublicKey pub, std::shared_ptr<const EncryptedSection> encrypted)
      : public_(std::move(pub)), encrypted_(std::move(encrypted)) {}

  const EncryptedSection* encrypted_section() const noexcept { return encrypted_.get(); }

 private:
  PublicKey public_;
  std::string comment_;
  core::SecretBytes fields_;
  std::shared_ptr<const EncryptedSection> encrypted_;
};

// The public side of a key as shown everywhere.
struct KeyInfo {
  std::string algorithm;    // algorithm_label
  std::string public_key;   // OpenSSH one-line form, with " comment" when there is one
  std::string fingerprint;  // "SHA256:" + unpadded base64 of SHA-256(blob)
  std::string comment;      // the key's comment bytes made valid UTF-8 (U+FFFD for the rest)
  friend bool operator==(const KeyInfo&, const KeyInfo&) = default;
};

// One private-key file found by scan_dir.
struct Candidate {
  std::string path;
  std::string file_name;
  bool encrypted = false;
  std::optional<std::string> algorithm;
  std::optional<std::string> fingerprint;
  std::optional<std::string> comment;
  std::optional<std::string> problem;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// An SSH signature: its algorithm name and the signature bytes (for ECDSA
// the wire encoding of r and s).
struct Signature {
  std::string algorithm;
  Bytes bytes;
  // The wire form: string algorithm, string bytes.
  Bytes encode() const;
};

// Agent protocol flags.
inline constexpr std::uint32_t kRsaSha2_256 = 2;
inline constexpr std::uint32_t kRsaSha2_512 = 4;

// The most bcrypt rounds an imported OpenSSH file may ask for: a crafted file
// would otherwise pin a thread for hours (ssh-keygen writes 16).
inline constexpr std::uint32_t kMaxBcryptRounds = 1000;

// Parses, checks (kind, RSA size) and self-tests a pasted or picked key.
// The passphrase is used only for OpenSSH files.
KeyResult<PrivateKey> parse_private(std::string_view text, std::optional<std::string_view> passphrase);

// Decodes the vault's stored OpenSSH text; no kind check, no self-test.
KeyResult<PrivateKey> from_stored(std::string_view text);

// The unencrypted OpenSSH text (LF, base64 at 70 columns). A key still
// encrypted is written as it was read.
KeyResult<core::SecretBytes> to_openssh(const PrivateKey& key);

// to_openssh, or with a non-empty passphrase the key encrypted with
// aes256-ctr under bcrypt_pbkdf (16 rounds, fresh 16-byte salt).
KeyResult<core::SecretBytes> export_openssh(const PrivateKey& key, std::optional<std::string_view> passphrase);

KeyInfo info(const PrivateKey& key);
KeyInfo public_info(const PublicKey& key, std::string_view comment);
std::string algorithm_label(const PublicKey& key);
std::string fingerprint(const PublicKey& key);
// "<algorithm> <base64>[ <comment>]".
std::string public_line(const PublicKey& key, std::string_view comment);

KeyResult<PrivateKey> generate_ed25519(std::string_view comment);

// Signs `data` as an SSH agent would. RSA needs a SHA-2 flag; other kinds
// ignore the flags (P-521 signs with SHA-512).
KeyResult<Signature> sign(const PrivateKey& key, std::span<const std::uint8_t> data, std::uint32_t flags);

// Checks `sig` over `data` with `key`.
bool verify(const PublicKey& key, std::span<const std::uint8_t> data, const Signature& sig);

// The private-key files of `dir`, sorted by file name bytes. Never fails.
std::vector<Candidate> scan_dir(const std::filesystem::path& dir);

// `bytes` with each ill-formed UTF-8 sequence replaced by U+FFFD (for file
// names shown to the user).
std::string lossy_utf8(std::string_view bytes);

// The label of the first "-----BEGIN " marker up to the next "-----".
std::optional<std::string_view> pem_label(std::string_view text);

}  // namespace zq::ssh
