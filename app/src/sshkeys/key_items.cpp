// ssh_scan, ssh_import, ssh_generate and the body rules of `ssh_key` items
// (normalize), with the helpers the other SSH key commands share.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <zq/app/dispatcher.hpp>
#include <zq/app/secret_args.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/white_space.hpp>
#include <zq/core/text_case.hpp>
#include <zq/core/vault.hpp>

#include "key_items.hpp"

namespace zq::app {
namespace sshkeys {

namespace {

// Brings SSH keys into the vault and keeps the fields of their items in step with the key itself.
// ssh_import and ssh_generate first obtain a PrivateKey outside the vault lock, then both end in
// create_key, which builds the body, looks for the same fingerprint among the stored items and
// inserts. create_key and normalize share fill_public, so algorithm, public key and fingerprint
// come from the private key and not from the caller. ssh_scan compares the key folder with the
// same stored fingerprints. Key text held in plain strings is wiped as soon as it is replaced or
// no longer needed.
constexpr std::uintmax_t kMaxKeyFile = 65536;
// The flags normalize completes; ssh_set_flag accepts the same two.
constexpr const char* kFlags[] = {"agent_enabled", "require_confirm"};

CmdError read_failed(std::string_view why) { return CmdError::make(code::io, "读取失败：" + std::string(why)); }

// clear() alone would leave the old bytes in the buffer, so they are overwritten first, while
// size() still covers them.
void wipe(std::string& s) {
  core::secure_wipe(s.data(), s.size());
  s.clear();
}

}  // namespace

// The two passphrase cases keep their own codes, so a caller can tell "ask for one" from "ask
// again". The other kinds share bad_key, and so would a kind added later without a case.
CmdError key_err(const ssh::KeyError& e) {
  switch (e.kind) {
    case ssh::KeyError::Kind::NeedPassphrase: return CmdError::make(code::need_passphrase, e.message());
    case ssh::KeyError::Kind::WrongPassphrase: return CmdError::make(code::wrong_passphrase, e.message());
    case ssh::KeyError::Kind::Unsupported:
    case ssh::KeyError::Kind::Invalid: break;
  }
  return CmdError::make(code::bad_key, e.message());
}

// An absolute HOME wins; an unset, empty or relative one falls back to the user database. The
// folder is not checked for existence, so callers must allow for it being absent.
CmdResult<std::filesystem::path> ssh_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".ssh";
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found null when the user has no entry, hence both tests. pw_dir
  // points into buf, so the path has to be built while buf is alive.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir) / ".ssh";
  return std::unexpected(CmdError::make(code::io, "找不到用户目录"));
}

// Makes a file name part from ASCII letters, digits, "_" and "."; any other character becomes one
// "-", and dashes at the ends are cut. "a 工作 b" gives "a----b", "(work)" gives "work", and a name
// with nothing usable gives "".
std::string clean_name(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x80 && (c & 0xC0) == 0x80) continue;  // continuation bytes: one "-" per character
    // ASCII classes by hand: the C library's follow the process locale.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    out.push_back(keep ? static_cast<char>(c) : '-');
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

// Only the label's first word counts: "RSA 4096" with the name "Work laptop" gives
// "id_rsa_Work-laptop". A blank label gives "key" in its place, and a name that cleans to nothing
// drops the last part, leaving "id_rsa".
std::string export_name(std::string_view label, std::string_view name) {
  auto words = core::split_white_space(label);
  std::string piece = words.empty() ? std::string("key") : core::to_lower(words.front());
  std::string cleaned = clean_name(name);
  return cleaned.empty() ? "id_" + piece : "id_" + piece + "_" + cleaned;
}

std::expected<void, std::string> write_private(const std::filesystem::path& path, std::string_view text,
                                              bool follow_links) {
  // The mode given here counts only when open creates the file; the fchmod below brings an
  // existing file to 0600 before any text goes in. Without follow_links, a symbolic link as the
  // last path component makes open fail.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW), 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string error;
  if (::fchmod(fd, 0600) != 0) error = std::strerror(errno);
  // write may take only part of the text: after 400 of 1000 bytes the next call starts at offset
  // 400 with 600 left. An interrupted call is repeated, and an fchmod error keeps the loop from
  // starting.
  for (std::size_t done = 0; error.empty() && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // Runs on success and failure alike, so the descriptor is not leaked. An earlier error is kept,
  // since it names the first cause.
  if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  if (!error.empty()) return std::unexpected(std::move(error));
  return {};
}

CmdResult<core::SecretBytes> read_key_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);  // links followed
  if (ec) return std::unexpected(read_failed(ec.message()));
  if (size > kMaxKeyFile) return std::unexpected(CmdError::make(code::bad_key, "文件太大，不像私钥"));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(read_failed(std::strerror(errno)));
  // One byte more than the limit, so a file that grew after the size check is noticed: 65,537
  // bytes read means too large.
  core::SecretBytes text(kMaxKeyFile + 1);
  in.read(reinterpret_cast<char*>(text.data()), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eof and fail, which is normal here; only bad() tells of a
  // read error. gcount then gives the true length.
  if (in.bad()) return std::unexpected(read_failed(std::strerror(errno)));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxKeyFile) return std::unexpected(CmdError::make(code::bad_key, "文件太大，不像私钥"));
  text.resize(got);
  if (!core::is_valid_utf8(text.view())) return std::unexpected(read_failed("文件不是 UTF-8 文本"));
  return text;
}

// The new text is made before body is touched, so a failure in to_openssh leaves body as it was.
CmdResult<void> fill_public(nlohmann::json& body, const ssh::PrivateKey& key) {
  const ssh::KeyInfo info = ssh::info(key);
  auto text = ssh::to_openssh(key);
  if (!text) return std::unexpected(key_err(text.error()));
  // Assigning over the member would release the old key text without overwriting it.
  if (auto it = body.find("private_key"); it != body.end() && it->is_string()) wipe(it->get_ref<std::string&>());
  body["private_key"] = std::string(text->view());
  body["algorithm"] = info.algorithm;
  body["public_key"] = info.public_key;
  body["fingerprint"] = info.fingerprint;
  body["comment"] = info.comment;
  return {};
}

// Rebuilds the derived fields from "private_key", so values sent along for them are replaced.
// previous, which may be null, supplies the earlier key text and flags; without it a missing flag
// becomes true.
CmdResult<void> normalize(nlohmann::json& body, const nlohmann::json* previous) {
  auto it = body.find("private_key");
  if (it == body.end() || !it->is_string() || trim_white_space(it->get_ref<const std::string&>()).empty())
    return std::unexpected(CmdError::make(code::bad_request, "私钥不能为空"));
  const std::string& text = it->get_ref<const std::string&>();
  const nlohmann::json* before = nullptr;
  if (previous != nullptr && previous->is_object()) {
    if (auto p = previous->find("private_key"); p != previous->end() && p->is_string()) before = &*p;
  }
  const bool unchanged = before != nullptr && before->get_ref<const std::string&>() == text;
  // Text equal to the previous one is already in stored form and goes to from_stored. Anything
  // else is parsed as new input with no passphrase, so a key that needs one is refused here.
  auto key = unchanged ? ssh::from_stored(text) : ssh::parse_private(text, std::nullopt);
  if (!key) return std::unexpected(key_err(key.error()));
  if (auto ok = fill_public(body, *key); !ok) return ok;
  for (const char* flag : kFlags) {
    auto f = body.find(flag);
    // A boolean sent by the caller stands. Otherwise the previous boolean is kept: with
    // "require_confirm" left out and false before, it stays false.
    if (f != body.end() && f->is_boolean()) continue;
    bool value = true;
    if (previous != nullptr && previous->is_object()) {
      if (auto p = previous->find(flag); p != previous->end() && p->is_boolean()) value = p->get<bool>();
    }
    body[flag] = value;
  }
  return {};
}

// get_item yields the whole item, so each private key is wiped once the fingerprint is read. An
// item without a fingerprint is listed with "". One unreadable item fails the whole call; skipping
// it could hide a duplicate from create_key.
vault::VaultResult<std::vector<StoredFingerprint>> stored_fingerprints(vault::Vault& v) {
  auto rows = v.list(vault::ItemType::SshKey);
  if (!rows) return std::unexpected(rows.error());
  std::vector<StoredFingerprint> out;
  for (const auto& row : *rows) {
    auto item = v.get_item(row.id);
    if (!item) return std::unexpected(item.error());
    std::string fp;
    if (item->data.is_object()) {
      if (auto f = item->data.find("fingerprint"); f != item->data.end() && f->is_string()) fp = f->get<std::string>();
      if (auto k = item->data.find("private_key"); k != item->data.end() && k->is_string()) wipe(k->get_ref<std::string&>());
    }
    out.push_back({std::move(fp), row.title});
  }
  return out;
}

CmdResult<vault::ItemSummary> create_key(App& app, const ssh::PrivateKey& key, std::string_view name,
                                         const std::string* group_id) {
  const ssh::KeyInfo info = ssh::info(key);
  nlohmann::json body = nlohmann::json::object();
  body["name"] = std::string(trim_white_space(name));
  if (group_id != nullptr && !group_id->empty()) body["group_id"] = *group_id;
  body["agent_enabled"] = true;
  body["require_confirm"] = true;
  // Done before the vault is entered, so the lock is held only for the lookup and the insert.
  if (auto ok = fill_public(body, key); !ok) return std::unexpected(std::move(ok.error()));

  // The check and the insert share one hold of the vault lock: two imports
  // of one key cannot both find it missing.
  std::optional<std::string> stored_as;
  auto made = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<std::optional<vault::ItemSummary>> {
    auto stored = stored_fingerprints(v);
    if (!stored) return std::unexpected(stored.error());
    // A duplicate is no vault error: it returns an empty optional and sets stored_as, and the
    // conflict is reported after the lock is released.
    for (const auto& s : *stored)
      if (s.fingerprint == info.fingerprint) {
        stored_as = s.title;
        return std::optional<vault::ItemSummary>();
      }
    auto created = v.create_item(vault::ItemType::SshKey, body);
    if (!created) return std::unexpected(created.error());
    return std::move(*created);
  });
  // Comes before the checks below, so the body's key text is wiped on success, conflict and vault
  // error alike.
  wipe(body["private_key"].get_ref<std::string&>());
  if (!made) return std::unexpected(std::move(made.error()));
  if (stored_as) return std::unexpected(CmdError::make(code::conflict, "这把私钥已经保存为「" + *stored_as + "」"));
  notify(app, kItemsChanged);
  app.emit(kAgentChanged, nullptr);
  // The inner optional is surely filled here, because the one case that leaves it empty has
  // returned through stored_as.
  return std::move(**made);
}

}  // namespace sshkeys

namespace {

using sshkeys::key_err;

// Absent values become null, so an entry has the same members whatever the file held. A candidate
// without a fingerprint is not compared at all; "imported_as" stays null.
Json scan_entry(const ssh::Candidate& c, const std::vector<sshkeys::StoredFingerprint>& stored) {
  const auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json e = Json::object();
  e["path"] = c.path;
  e["file_name"] = c.file_name;
  e["encrypted"] = c.encrypted;
  e["algorithm"] = opt(c.algorithm);
  e["fingerprint"] = opt(c.fingerprint);
  e["comment"] = opt(c.comment);
  e["problem"] = opt(c.problem);
  e["imported_as"] = nullptr;
  if (c.fingerprint) {
    for (const auto& s : stored)
      if (s.fingerprint == *c.fingerprint) {
        e["imported_as"] = s.title;
        break;
      }
  }
  return e;
}

// The folder is read before the vault is entered, so slow disk access does not hold the vault
// lock.
Outcome ssh_scan(Ctx& ctx) {
  auto dir = sshkeys::ssh_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto scan = [&] { return ssh::scan_dir(*dir); };
  std::vector<ssh::Candidate> found = scan();
  auto stored = with_vault(ctx.app.state(), [](vault::Vault& v) { return sshkeys::stored_fingerprints(v); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  Json out = Json::array();
  for (const auto& c : found) out.push_back(scan_entry(c, *stored));
  return Reply(std::move(out));
}

// Reads and parses the key, settles a name, then leaves the duplicate check and the insert to
// create_key. When both path and pem are given, path wins and pem is ignored.
Outcome ssh_import(Ctx& ctx) {
  const std::string* path = ctx.args.opt<std::string>("path");
  const core::SecretBytes* pem = ctx.args.opt<core::SecretBytes>("pem");
  const core::SecretBytes* pass = ctx.args.opt<core::SecretBytes>("passphrase");
  if (path == nullptr && pem == nullptr) return std::unexpected(CmdError::make(code::bad_request, "没有私钥内容"));

  using Parsed = CmdResult<ssh::PrivateKey>;
  auto job = [&]() -> Parsed {
    core::SecretBytes text;
    if (path != nullptr) {
      auto read = sshkeys::read_key_file(*path);
      if (!read) return std::unexpected(std::move(read.error()));
      text = std::move(*read);
    } else {
      text = *pem;
    }
    std::optional<std::string_view> passphrase;
    if (pass != nullptr && !pass->empty()) passphrase = pass->view();
    auto key = ssh::parse_private(text.view(), passphrase);
    if (!key) return std::unexpected(key_err(key.error()));
    return std::move(*key);
  };
  Parsed key = job();
  if (!key) return std::unexpected(std::move(key.error()));

  std::string name;
  // The first usable source wins: the given name, the key's comment, the file name, the fallback.
  // An unnamed key without a comment at "/tmp/id_work" is called "id_work". Comments and file
  // names need not be UTF-8, so they pass through lossy_utf8.
  if (const auto* n = ctx.args.opt<std::string>("name"); n != nullptr && !trim_white_space(*n).empty())
    name = *n;
  else if (!key->comment().empty())
    name = ssh::lossy_utf8(key->comment());
  else if (path != nullptr && std::filesystem::path(*path).has_filename())
    name = ssh::lossy_utf8(std::filesystem::path(*path).filename().string());
  else
    name = std::string(sshkeys::kFallbackName);

  auto create = [&] { return sshkeys::create_key(ctx.app, *key, name, ctx.args.opt<std::string>("groupId")); };
  auto made = create();
  if (!made) return std::unexpected(std::move(made.error()));
  return Reply(vault::to_json(*made));
}

// Unlike ssh_import, a blank name is an error here. A missing or blank comment takes the trimmed
// name, so a key named "laptop" carries the comment "laptop".
Outcome ssh_generate(Ctx& ctx) {
  const std::string name(trim_white_space(ctx.args.get<std::string>("name")));
  if (name.empty()) return std::unexpected(CmdError::make(code::bad_request, "名称不能为空"));
  std::string comment = name;
  if (const auto* c = ctx.args.opt<std::string>("comment"); c != nullptr && !trim_white_space(*c).empty())
    comment = std::string(trim_white_space(*c));
  auto job = [&]() -> CmdResult<vault::ItemSummary> {
    auto key = ssh::generate_ed25519(comment);
    if (!key) return std::unexpected(key_err(key.error()));
    return sshkeys::create_key(ctx.app, *key, name, ctx.args.opt<std::string>("groupId"));
  };
  auto made = job();
  if (!made) return std::unexpected(std::move(made.error()));
  return Reply(vault::to_json(*made));
}

}  // namespace

// All three are blocking, as they wait for the vault and may read files or generate a key. "pem"
// and "passphrase" are declared secret_text, matching the SecretBytes that ssh_import asks for.
void add_ssh_key_item_commands(CommandTable& table) {
  table.add_blocking("ssh_scan", {}, ssh_scan);
  table.add_blocking("ssh_import",
                     {arg::text("path").opt(), arg::secret_text("pem").opt(), arg::secret_text("passphrase").opt(),
                      arg::text("name").opt(), arg::text("groupId").opt()},
                     ssh_import);
  table.add_blocking("ssh_generate", {arg::text("name"), arg::text("comment").opt(), arg::text("groupId").opt()},
                     ssh_generate);
}

}  // namespace zq::app
