// The scan of a folder (normally ~/.ssh) for private-key files to offer for
// import. Nothing is decrypted; links are not followed.

#include <algorithm>
#include <array>
#include <fstream>

#include <zq/core/text_case.hpp>
#include <zq/core/unicode.hpp>

#include "internal.hpp"

namespace zq::ssh {
namespace {

// Looks through the direct entries of one folder for private-key files and describes each as a
// Candidate. scan_dir walks the folder and examine filters by file type, size, name and content
// before it parses anything. A key that is recognised but cannot be used is still returned, with
// the reason in its problem field; a file that is no key is left out. Details come from a
// neighbouring .pub file where there is one, through companion and fill. lossy_utf8 makes paths,
// names and comments valid UTF-8 for display, here and in other files.
constexpr std::uintmax_t kMaxKeyFile = 65536;
constexpr std::array<std::string_view, 4> kSkippedNames = {"known_hosts", "known_hosts.old", "authorized_keys", "config"};

// The whole file as text in a wiped buffer; none when unreadable, larger
// than the limit or not UTF-8.
std::optional<core::SecretBytes> read_small(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit, so an oversized file shows itself: 65536 bytes pass, 65537 are
  // refused. A shorter file ends the read with eof and fail set, which is why only bad() counts as
  // an error.
  core::SecretBytes text(kMaxKeyFile + 1);
  in.read(reinterpret_cast<char*>(text.data()), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxKeyFile || in.bad()) return std::nullopt;
  text.resize(got);
  if (!core::is_valid_utf8(text.view())) return std::nullopt;
  return text;
}

std::optional<KeyInfo> companion(const std::filesystem::path& path) {
  auto pub_path = path;
  // Appends to the whole name instead of replacing an extension: "id.key" becomes "id.key.pub".
  pub_path += ".pub";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(pub_path, ec)) return std::nullopt;
  auto text = read_small(pub_path);
  if (!text) return std::nullopt;
  auto line = parse_public_line(text->view());
  if (!line) return std::nullopt;
  return public_info(line->key, line->comment);
}

void fill(Candidate& c, const KeyInfo& info) {
  c.algorithm = info.algorithm;
  c.fingerprint = info.fingerprint;
  // An empty comment leaves the candidate's own untouched.
  if (!info.comment.empty()) c.comment = info.comment;
}

std::optional<std::string> kind_problem(KeyKind kind) {
  switch (kind) {
    case KeyKind::Dsa: return std::string(msg::kDsa);
    case KeyKind::SkEcdsa:
    case KeyKind::SkEd25519: return std::string(msg::kSecurityKey);
    case KeyKind::Other: return std::string(msg::kOtherKind);
    default: return std::nullopt;
  }
}

std::optional<Candidate> examine(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  // Reports on the entry itself, so a link to a regular file is seen as a link and dropped.
  const auto status = entry.symlink_status(ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const auto size = entry.file_size(ec);
  if (ec || size > kMaxKeyFile) return std::nullopt;
  const std::string name = entry.path().filename().string();
  if (name.ends_with(".pub")) return std::nullopt;
  if (std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end()) return std::nullopt;

  auto text = read_small(entry.path());
  if (!text) return std::nullopt;
  const std::string_view view = text->view();
  // The PEM marker may stand anywhere, as text can precede the block; the other format must begin
  // with its header.
  if (view.find("PRIVATE KEY-----") == std::string_view::npos && !view.starts_with("PuTTY-User-Key-File"))
    return std::nullopt;

  Candidate c;
  c.path = lossy_utf8(entry.path().string());
  c.file_name = lossy_utf8(name);
  const auto pub = companion(entry.path());
  const std::string_view trimmed = core::trim_white_space(view);
  auto label = pem_label(trimmed);
  if (label && *label == "OPENSSH PRIVATE KEY") {
    auto key = decode_openssh(trimmed);
    if (!key) {
      c.problem = KeyError::Invalid(std::move(key.error())).message();
    } else {
      c.encrypted = key->encrypted();
      // The public half of an OpenSSH key is readable without the passphrase, but its comment lies
      // in the encrypted part, so the .pub file is preferred.
      fill(c, pub ? *pub : public_info(key->public_key(), key->comment()));
      c.problem = kind_problem(key->kind());
    }
  } else {
    // No passphrase is given, so a key that needs one ends in the error branch and only a .pub
    // file can supply its details.
    auto key = parse_private(trimmed, std::nullopt);
    if (key) {
      fill(c, info(*key));
    } else {
      if (pub) fill(c, *pub);
      c.problem = key.error().message();
    }
  }
  return c;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    // The lead byte gives the sequence length, 0 for a byte that cannot start one. In C3 28 the
    // lead asks for 2 bytes, the pair is invalid, so C3 becomes U+FFFD and 28 is kept as "(".
    // Dropping one byte at a time keeps valid text after a broken sequence.
    const std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (len != 0 && len <= bytes.size() && core::is_valid_utf8(bytes.substr(0, len))) {
      out.append(bytes.substr(0, len));
      bytes.remove_prefix(len);
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD
      bytes.remove_prefix(1);
    }
  }
  return out;
}

std::vector<Candidate> scan_dir(const std::filesystem::path& dir) {
  std::vector<Candidate> out;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing; it gives an empty
  // list, and a failure midway keeps what was found.
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return out;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto c = examine(*it)) out.push_back(std::move(*c));
  }
  // Plain byte order, so "Zed" sorts before "alpha". Different names can become equal through
  // lossy_utf8; those keep the order of the walk.
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.file_name < b.file_name; });
  return out;
}

}  // namespace zq::ssh
