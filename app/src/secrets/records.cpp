// Secret-file records: parsing an item into a Secret, the content fields of a
// body, digests, masking, .env parsing, the default scope, and the vault and
// git helpers every secret command shares (repository folders, loading, the
// ignore guard, tracking one file).

#include <openssl/evp.h>

#include <zq/app/app.hpp>
#include <zq/app/machine_name.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/secrets.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/hex.hpp>
#include <zq/core/unicode.hpp>
#include <zq/core/vault.hpp>
#include <zq/gitops/ops.hpp>
#include <zq/gitops/untracked.hpp>
#include <zq/proto/b64.hpp>

namespace zq::app {

// Returns 64 hex characters, for empty input too, so a digest comparison also works for empty
// files. The buffer has room for the largest OpenSSL digest; len gives the 32 bytes actually used.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // One-shot digest; SHA-256 cannot fail on a working OpenSSL.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  std::string hex = core::to_hex(std::span<const std::uint8_t>(digest, len));
  core::secure_wipe(digest, sizeof digest);
  return hex;
}

}  // namespace zq::app

namespace zq::app::secrets {

namespace {

// Missing, of another type and empty all become nullopt, so callers have a single "not set" case
// to handle.
std::optional<std::string> non_empty(const nlohmann::json& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return s;
}

// A missing field, a non-string or bad base64 gives empty bytes instead of an error, which lets
// Secret::parse return a plain Secret.
SecretBytes decode(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  auto bytes = proto::b64::decode(it->get_ref<const std::string&>());
  if (!bytes) return {};
  return SecretBytes(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
}

// Number of UTF-8 characters; invalid bytes count one each.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

// Limited to ASCII on purpose of the comparison ranges: a key with an accented letter makes
// parse_env give up on the file.
bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

// The lead byte gives the sequence length, then the continuation bytes are checked. Lead bytes C0,
// C1 and F5 upwards get length 0 and are refused, as is a sequence cut off by the end of the text.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                   : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    const auto c1 = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    // The second byte has a narrower range after four lead bytes: this refuses overlong forms (E0,
    // F0), surrogates (ED) and values above U+10FFFF (F4). For example, ED A0 80 would be U+D800
    // and is rejected, although its bytes have the right shape.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string_view name(Scope scope) { return scope == Scope::device ? "device" : "all"; }

// Stricter than Secret::parse: an unknown scope in a request is an error, while in a stored item
// it leaves the field's default.
std::expected<Scope, std::string> scope_from_json(const Json& value) {
  if (!value.is_string()) return std::unexpected("invalid type: expected a string, found " + value.dump());
  const auto& s = value.get_ref<const std::string&>();
  if (s == "all") return Scope::all;
  if (s == "device") return Scope::device;
  return std::unexpected("unknown variant `" + s + "`, expected `all` or `device`");
}

// Reads an item leniently: a field that is missing or has the wrong type keeps its default, so one
// odd field does not hide the rest of the record.
Secret Secret::parse(const vault::Item& item) {
  Secret s;
  s.id = item.id;
  s.updated_at = item.updated_at;
  const nlohmann::json& b = item.data;
  if (!b.is_object()) {
    // Even without a usable body the digest matches the content, which is empty here.
    s.sha256 = sha256_hex({});
    return s;
  }
  if (auto it = b.find("repo_id"); it != b.end() && it->is_string()) s.repo_id = it->get<std::string>();
  if (auto it = b.find("path"); it != b.end() && it->is_string()) s.path = it->get<std::string>();
  s.content = decode(b, "content");
  // Computed from the decoded bytes, not taken from the body's own sha256 field, so comparisons in
  // resolve rest on the real content.
  s.sha256 = sha256_hex(s.content);
  if (auto it = b.find("mode"); it != b.end()) {
    if (it->is_number_unsigned()) s.mode = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      s.mode = static_cast<std::uint32_t>(it->get<std::int64_t>());
  }
  if (auto it = b.find("scope"); it != b.end() && it->is_string() && it->get_ref<const std::string&>() == "device")
    s.scope = Scope::device;
  s.owner_install_id = non_empty(b, "owner_install_id");
  s.owner_name = non_empty(b, "owner_name");
  s.edited_on = non_empty(b, "edited_on");
  s.notes = non_empty(b, "notes");
  if (auto it = b.find("conflict"); it != b.end() && it->is_object()) {
    Conflict c;
    c.content = decode(*it, "content");
    c.edited_on = non_empty(*it, "edited_on");
    if (auto at = it->find("at"); at != it->end()) {
      // The JSON library counts unsigned numbers as integers too, hence the extra test. An
      // unsigned value above INT64_MAX does not fit the signed field and leaves at unset.
      if (at->is_number_integer() && !at->is_number_unsigned()) c.at = at->get<std::int64_t>();
      else if (at->is_number_unsigned() && at->get<std::uint64_t>() <= INT64_MAX)
        c.at = static_cast<std::int64_t>(at->get<std::uint64_t>());
    }
    s.conflict = std::move(c);
  }
  return s;
}

// Writes the four fields that describe one content together, so digest and size cannot lag behind
// the bytes. Other keys in body are left alone. edited_on becomes this machine's name, which is
// why resolve removes it again from archived copies.
void content_fields(nlohmann::json& body, std::span<const std::uint8_t> bytes) {
  body["content"] = proto::b64::encode(bytes);
  body["sha256"] = sha256_hex(bytes);
  body["size"] = static_cast<std::uint64_t>(bytes.size());
  body["edited_on"] = machine_name();
}

// True means device scope: some dot-separated part of the file name is exactly "local".
// "app/.env.local" splits into "", "env" and "local" and matches; ".env.localhost" does not, and
// neither does "local/.env", because folders are cut off first.
bool default_scope(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  for (;;) {
    const std::size_t dot = name.find('.');
    if (name.substr(0, dot) == "local") return true;
    if (dot == std::string_view::npos) return false;
    name.remove_prefix(dot + 1);
  }
}

// Shows the last four characters only when there are at least ten: "abcdefghij" becomes
// "••••ghij", while nine characters give just the dots. Outer quotes go first, so they neither
// count towards the length nor use up a visible place; a value of only quotes reads as empty.
std::string mask(std::string_view value) {
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  const auto starts = char_starts(value);
  if (starts.empty()) return "（空）";
  if (starts.size() < 10) return "••••";
  // Cutting at a recorded character start keeps a multi-byte character whole, which a plain byte
  // offset might split.
  return "••••" + std::string(value.substr(starts[starts.size() - 4]));
}

// All or nothing: a single line that is neither blank, a comment nor KEY=value makes the result
// nullopt, as does invalid UTF-8. Empty input is valid and gives an empty list. Pairs keep file
// order, and repeated keys are all kept.
std::optional<std::vector<EnvPair>> parse_env(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!valid_utf8(text)) return std::nullopt;
  std::vector<EnvPair> pairs;
  std::string_view rest = text;
  while (true) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    line = core::trim_white_space(line);  // also drops a "\r" before the break
    if (!line.empty() && line.front() != '#') {
      // Drops the seven characters of "export "; spaces left before the key are trimmed below.
      if (line.size() > 6 && line.starts_with("export ")) line.remove_prefix(7);
      // Splits at the first "=", so "A=b=c" gives key "A" and value "b=c". Quotes around a value
      // are kept here; mask strips them for display.
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      const std::string_view key = core::trim_white_space(line.substr(0, eq));
      if (key.empty() || !std::all_of(key.begin(), key.end(), key_char)) return std::nullopt;
      const std::string_view value = core::trim_white_space(line.substr(eq + 1));
      pairs.push_back(EnvPair{std::string(key), SecretBytes::from_string(value)});
    }
    // Tested after the line is handled, so a last line without a line break is still read.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return pairs;
}

// ---- Vault and git ----------------------------------------------------------

vault::VaultResult<std::map<std::string, std::string>> repo_roots(vault::Vault& vault) {
  auto list = vault.list(vault::ItemType::GitRepo);
  if (!list) return std::unexpected(list.error());
  std::map<std::string, std::string> roots;
  for (const auto& s : *list) {
    auto path = vault.device_local(s.id, repos::kLocalPath);
    if (!path) return std::unexpected(path.error());
    // Repositories without a folder on this device are left out of the map, so a failed lookup
    // means "not here".
    if (*path && !(*path)->empty()) roots[s.id] = **path;
  }
  return roots;
}

// Two checks in turn: the vault must hold a live repository item with a path for this device, then
// that folder must pass the git state check. A missing path and a folder that fails the check both
// give not_cloned, with different messages.
CmdResult<fs::path> repo_root(App& app, const std::string& repo_id) {
  auto path = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<std::optional<std::string>> {
    auto item = v.get_item(repo_id);
    if (!item) return std::unexpected(item.error());
    if (item->type != vault::ItemType::GitRepo || item->deleted)
      return std::unexpected(vault::VaultError{vault::VaultError::Kind::NotFound});
    return v.device_local(repo_id, repos::kLocalPath);
  });
  if (!path) return std::unexpected(std::move(path.error()));
  if (!*path || (*path)->empty()) return std::unexpected(CmdError::make(code::not_cloned, "本机还没有这个仓库"));
  fs::path root(**path);
  if (gitops::ops::local_state(root) != gitops::ops::LocalState::ok)
    return std::unexpected(CmdError::make(code::not_cloned, "不是 git 仓库：" + root.string()));
  return root;
}

CmdResult<vault::Item> load(App& app, const std::string& id) {
  auto item = with_vault(app.state(), [&](vault::Vault& v) { return v.get_item(id); });
  if (!item) return std::unexpected(std::move(item.error()));
  if (item->type != vault::ItemType::RepoSecret)
    return std::unexpected(CmdError::make(code::not_found, "条目不是密档"));
  return item;
}

CmdError git_err(const gitops::GitError& e) { return CmdError::make(code::git, e.message()); }

// A failed query counts as a refusal too, so callers go on only after git has confirmed that the
// path is ignored.
std::expected<void, std::string> ensure_ignored(const fs::path& root, const std::string& rel) {
  auto ignored = gitops::untracked::is_ignored(root, rel);
  if (!ignored) return std::unexpected("无法确认是否被 git 忽略：" + ignored.error().message());
  if (!*ignored) return std::unexpected(std::string("没有被 git 忽略，写入后可能被误提交；请加进 .gitignore 或本机排除"));
  return {};
}

// Checks run from path to git state to disk, and the vault record is created last, so a failure
// before that leaves no record behind. TrackFailure's created flag tells secret_track which side
// of that point an error lies on.
std::expected<void, TrackFailure> track_one(App& app, const std::string& repo_id, const fs::path& root,
                                            const std::string& rel, Scope scope, bool exclude) {
  auto fail = [](std::string m) { return std::unexpected(TrackFailure{std::move(m), false}); };
  auto target = safe_target(root, rel);
  if (!target) return fail(target.error());
  auto tracked = gitops::untracked::is_tracked(root, rel);
  if (!tracked) return fail(tracked.error().message());
  if (*tracked) return fail("已被 git 跟踪，不能作为密档");
  // Must come before ensure_ignored, which would otherwise refuse a file that only this new rule
  // ignores.
  if (exclude) {
    if (auto ex = gitops::untracked::exclude_locally(root, rel); !ex)
      return fail("写本机排除规则失败：" + ex.error().message());
  }
  if (auto ig = ensure_ignored(root, rel); !ig) return fail(ig.error());
  auto disk = read_disk(*target);
  if (!disk) return fail(disk.error());
  // read_disk reports an absent file as an empty optional, not as an error.
  if (!*disk) return fail("文件不存在");
  const Disk& d = **disk;
  nlohmann::json body = nlohmann::json::object();
  body["repo_id"] = repo_id;
  body["path"] = rel;
  content_fields(body, d.bytes);
  body["mode"] = d.mode;
  bool created = false;
  auto done = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<void> {
    // Only device scope ties the record to this installation; resolve later compares
    // owner_install_id with the local one.
    if (scope == Scope::device) {
      auto install = v.install_id();
      if (!install) return std::unexpected(install.error());
      body["owner_install_id"] = *install;
      body["owner_name"] = machine_name();
    }
    body["scope"] = std::string(name(scope));
    auto summary = v.create_item(vault::ItemType::RepoSecret, body);
    if (!summary) return std::unexpected(summary.error());
    // Set between the two vault writes: if storing the base then fails, the caller still learns
    // that the item exists.
    created = true;
    // The base is the digest of the bytes just read, recorded for this device as the content on
    // which disk and vault agree.
    return v.set_device_local(summary->id, kBase, d.sha256);
  });
  // The base64 text of the secret is overwritten before either return below, whether or not the
  // vault write succeeded.
  core::secure_wipe(body["content"].get_ptr<std::string*>()->data(), body["content"].get_ref<std::string&>().size());
  if (!done) return std::unexpected(TrackFailure{done.error().message, created});
  return {};
}

}  // namespace zq::app::secrets
