// The SSH key-files mode: passes that keep the offered keys as files in
// ~/.ssh, the manifest of what was written and displaced, the IdentityFile
// block in ~/.ssh/config, and the cleanup that undoes all of it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <sodium.h>

#include <zq/app/agent.hpp>
#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/log.hpp>
#include <zq/app/registry.hpp>
#include <zq/app/ssh_files.hpp>
#include <zq/app/ssh_setup.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/json_read.hpp>
#include <zq/core/text_case.hpp>
#include <zq/core/vault.hpp>

namespace zq::app::ssh_files {
namespace {

namespace fs = std::filesystem;

// Writes the offered keys as files into the ssh folder and can take them back. A pass,
// FilesHub::run, reads the keys from the unlocked vault, picks file names, and lets apply() change
// the folder and the config block. The manifest links passes: its digests tell which files are
// still ours, and its backups tell what was moved aside. cleanup() uses the same manifest to
// remove the files and put the originals back. pass_lock_ keeps both from working on the manifest
// at once. Most file steps report a failure as text and let the rest go on.
auto logger() { return log::get("torvanel_lib::ssh_files"); }

std::string shown(const fs::path& p) { return p.string(); }

// Always 64 lower-case digits, the same form file_digest gives, so the two can be compared as
// strings. The byte 0x3F becomes "3f".
std::string hex_sha256(std::string_view bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Something at `p`, links followed, or a dangling link.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to nowhere counts as present. A path whose
  // status cannot be read counts as absent.
  return fs::exists(fs::symlink_status(p, ec));
}

// The result points into `s` and must not outlive it. Text of nothing but whitespace gives an
// empty view.
std::string_view rtrimmed(std::string_view s) {
  const auto end = s.find_last_not_of(" \t\r\n\f\v");
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

std::string rtrim(std::string_view s) { return std::string(rtrimmed(s)); }

bool is_standard(std::string_view name) {
  for (const char* s : kStandardNames)
    if (name == s) return true;
  return false;
}

// The name ssh looks for by itself for this kind of key. Kinds without one give nullopt, and
// choose_names then builds a name from "id_key".
std::optional<std::string> standard_name(const ssh::PublicKey& key) {
  switch (key.kind()) {
    case ssh::KeyKind::Dsa: return "id_dsa";
    case ssh::KeyKind::Ecdsa: return "id_ecdsa";
    case ssh::KeyKind::Ed25519: return "id_ed25519";
    case ssh::KeyKind::Rsa: return "id_rsa";
    case ssh::KeyKind::SkEcdsa: return "id_ecdsa_sk";
    case ssh::KeyKind::SkEd25519: return "id_ed25519_sk";
    default: return std::nullopt;
  }
}

SshMode mode(App& app) {
  AppState& s = app.state();
  std::lock_guard lock(s.settings_mutex);
  return s.settings.ssh_mode;
}

}  // namespace

// ---- manifest and file steps -------------------------------------------------------

fs::path manifest_path(App& app) {
  const fs::path& vault = app.state().vault_path;
  const fs::path dir = vault.has_parent_path() ? vault.parent_path() : app.state().data_dir;
  return dir / kManifest;
}

// A missing, unreadable or damaged manifest reads as empty. Files from earlier passes then count
// as foreign, and apply() moves them to a backup instead of overwriting them.
Manifest load_manifest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {};
  return parse_manifest(buf.str());
}

Manifest parse_manifest(std::string_view text) {
  // A member given twice makes the file count as damaged.
  auto parsed = core::json_read::parse_ordered(text);
  if (!parsed || !parsed->is_object()) return {};
  const Json& j = *parsed;
  auto files = j.find("files");
  auto backups = j.find("backups");
  if (files == j.end() || backups == j.end() || !files->is_array() || !backups->is_array()) return {};
  // False for a missing member and for one that is not a string; either makes the caller reject
  // the whole manifest.
  auto str = [](const Json& o, const char* k, std::string& out) {
    auto it = o.find(k);
    if (it == o.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  Manifest m;
  for (const auto& f : *files) {
    if (!f.is_object()) return {};
    Written w;
    std::string p;
    if (!str(f, "path", p) || !str(f, "key_id", w.key_id) || !str(f, "name", w.name) ||
        !str(f, "fingerprint", w.fingerprint) || !str(f, "sha256", w.sha256) || !str(f, "pub_sha256", w.pub_sha256))
      return {};
    w.path = p;
    m.files.push_back(std::move(w));
  }
  for (const auto& b : *backups) {
    if (!b.is_object()) return {};
    std::string p, q;
    if (!str(b, "path", p) || !str(b, "backup", q)) return {};
    m.backups.push_back(Backup{p, q});
  }
  return m;
}

std::expected<void, std::string> save_manifest(const fs::path& path, const Manifest& m) {
  std::error_code ec;
  // An empty manifest is stored as no file at all, and a file that is already gone is no error.
  if (m.empty()) {
    if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
    return {};
  }
  Json j = Json::object();
  j["files"] = Json::array();
  for (const auto& w : m.files) {
    Json o = Json::object();
    o["path"] = w.path.string();
    o["key_id"] = w.key_id;
    o["name"] = w.name;
    o["fingerprint"] = w.fingerprint;
    o["sha256"] = w.sha256;
    o["pub_sha256"] = w.pub_sha256;
    j["files"].push_back(std::move(o));
  }
  j["backups"] = Json::array();
  for (const auto& b : m.backups) {
    Json o = Json::object();
    o["path"] = b.path.string();
    o["backup"] = b.backup.string();
    j["backups"].push_back(std::move(o));
  }
  fs::path temp = path;
  // Appended to the full name, so the temporary file lies in the same directory and the rename
  // below replaces the manifest in one step.
  temp += ".tmp";
  const std::string text = j.dump(2);
  if (auto w = agent::write_fresh_file(temp, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                       std::nullopt);
      !w)
    return w;
  fs::rename(temp, path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::optional<std::string> file_digest(const fs::path& path) {
  // Key files pass through here: one wiped buffer, no stream copies. A link
  // has no digest, so the pass never takes it for its own file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  unsigned char buf[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is tried again. Any other error gives nullopt in the end,
      // never the digest of the part read so far; a directory ends up there too.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&st, buf, static_cast<unsigned long long>(n));
  }
  ::close(fd);
  sodium_memzero(buf, sizeof buf);
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, d);
  // The hash state still buffers the last bytes of the file, so it is wiped like the read buffer.
  sodium_memzero(&st, sizeof st);
  if (!ok) return std::nullopt;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Appends instead of replacing an extension: a key file named "id_rsa_a.b" belongs to
// "id_rsa_a.b.pub", not "id_rsa_a.pub".
fs::path pub_of(const fs::path& path) {
  fs::path p = path;
  p += ".pub";
  return p;
}

// Removes a key file and its public half if they still hold what was written. The result is a
// problem to report, or nullopt. A private file that is missing is no problem, and the public half
// is still looked at.
std::optional<std::string> remove_written(const Written& w) {
  if (auto d = file_digest(w.path)) {
    // Someone edited the file since, so both halves stay.
    if (*d != w.sha256) return shown(w.path) + " 写入后被改动过，没有删除";
    std::error_code ec;
    if (!fs::remove(w.path, ec) && ec) return "删除 " + shown(w.path) + " 失败：" + ec.message();
  }
  // A missing public file has no digest and compares unequal, so nothing is removed.
  if (file_digest(pub_of(w.path)) == w.pub_sha256) {
    std::error_code ec;
    fs::remove(pub_of(w.path), ec);
  }
  return std::nullopt;
}

// Moves a displaced pair back to its old place. If either half of that place is occupied, neither
// is moved and the backup stays where it is, so an existing key is not overwritten.
std::optional<std::string> restore(const Backup& b) {
  std::error_code ec;
  if (fs::exists(b.path, ec) || fs::exists(pub_of(b.path), ec))
    return shown(b.path) + " 已经有别的文件，原来的文件留在备份 " + shown(b.backup);
  auto failed = [&](const std::error_code& e) {
    return "放回 " + shown(b.path) + " 失败：" + e.message() + "，原来的文件在 " + shown(b.backup);
  };
  // Either half may be missing from the backup, because apply() moves aside just what it finds.
  if (exists_at(b.backup)) {
    fs::rename(b.backup, b.path, ec);
    if (ec) return failed(ec);
  }
  if (exists_at(pub_of(b.backup))) {
    fs::rename(pub_of(b.backup), pub_of(b.path), ec);
    if (ec) return failed(ec);
  }
  return std::nullopt;
}

// Replaces our marked block in the ssh config, or removes it when `block` is empty. Everything
// outside the markers is kept byte for byte, apart from one blank line after the block.
std::expected<void, std::string> update_config(const fs::path& folder, const std::optional<std::string>& block) {
  std::lock_guard lock(agent::config_mutex());
  fs::path config = folder / "config";
  std::error_code ec;
  // The link is resolved first, so the file it points to gets the new text and the link itself
  // survives.
  if (fs::is_symlink(fs::symlink_status(config, ec))) {
    config = fs::canonical(config, ec);
    if (ec) return std::unexpected(ec.message());
  }
  std::string old;
  bool existed = false;
  {
    std::ifstream in(config, std::ios::binary);
    if (in) {
      std::stringstream buf;
      buf << in.rdbuf();
      if (in.bad()) return std::unexpected(std::string(std::strerror(EIO)));
      old = buf.str();
      existed = true;
      // A file in another encoding is refused and left untouched.
      if (!core::is_valid_utf8(old)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    } else if (exists_at(config)) {
      // The file is there but could not be opened. Going on would treat it as empty and replace
      // it.
      return std::unexpected(std::string(std::strerror(errno != 0 ? errno : EIO)));
    }
  }
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < old.size();) {
    std::size_t end = old.find('\n', start);
    // Lines keep their newline, so joining them restores the exact text: "a\nb" splits into "a\n"
    // and "b".
    end = end == std::string::npos ? old.size() : end + 1;
    lines.emplace_back(old.data() + start, end - start);
    start = end;
  }
  std::string rest = old;
  // Trimmed before comparing, so markers in a file with CRLF line ends are found as well.
  auto start = std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return rtrim(l) == kStartMarker; });
  if (start != lines.end()) {
    auto end = std::find_if(start, lines.end(), [](std::string_view l) { return rtrim(l) == kEndMarker; });
    // With a start marker but no end marker the extent of the block is unknown, so no line is
    // dropped.
    if (end != lines.end()) {
      auto after = end + 1;
      // Takes away the blank line that is added behind the block below. Without this, each pass
      // would leave one more.
      if (after != lines.end() && rtrim(*after).empty()) ++after;
      rest.clear();
      for (auto it = lines.begin(); it != start; ++it) rest += *it;
      for (auto it = after; it != lines.end(); ++it) rest += *it;
    }
  }
  const std::string text = block ? *block + "\n" + rest : rest;
  // Nothing to change: neither the config nor its backup is touched.
  if (text == old) return {};
  const fs::path dir = config.parent_path();
  if (existed) {
    const fs::path backup = dir / agent::kConfigBackup;
    // A backup that exists is not overwritten, so later passes do not replace it with a config
    // that already holds our block.
    if (!exists_at(backup))
      if (auto w = agent::write_ssh_file(backup, old, std::nullopt, false); !w) return w;
  }
  return agent::replace_ssh_config(config, text);
}

// ---- naming and applying -----------------------------------------------------------

std::vector<std::string> choose_names(const std::vector<NameInput>& keys) {
  // Serves both as the list of used names and as the result, so entry i is the name of key i.
  std::vector<std::string> taken;
  auto is_taken = [&](const std::string& n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); };
  for (const auto& k : keys) {
    // The first key of a kind gets the standard name. With three Ed25519 keys whose cleaned names
    // are all "work", the results are id_ed25519, id_ed25519_work and id_ed25519_work-2.
    if (k.standard && !is_taken(*k.standard)) {
      taken.push_back(*k.standard);
      continue;
    }
    std::string clean = sshkeys::clean_name(k.name);
    if (clean.empty()) {
      // When cleaning leaves no name, the first eight letters and digits of the fingerprint stand
      // in, after its "SHA256:" prefix.
      std::string_view rest = k.fingerprint;
      while (rest.starts_with("SHA256:")) rest.remove_prefix(7);
      for (char c : rest)
        if (std::isalnum(static_cast<unsigned char>(c)) && clean.size() < 8) clean.push_back(c);
    }
    const std::string base = k.standard.value_or("id_key") + "_" + clean;
    std::string candidate = base;
    // Standard names are avoided too: an ECDSA key called "sk" would otherwise become id_ecdsa_sk,
    // which belongs to another kind of key.
    for (int n = 2; is_taken(candidate) || is_standard(candidate); ++n) candidate = base + "-" + std::to_string(n);
    taken.push_back(candidate);
  }
  return taken;
}

// Local time to the second. Two passes in the same second get the same stamp; apply() then numbers
// the backup names.
std::string stamp_now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

// Brings the folder in line with `wanted` and updates the manifest in memory; the caller has to
// save it. The steps run in this order: remove files no longer wanted, put back the originals they
// displaced, write the wanted files, adjust the config. A failure adds a line to the result and,
// except for a folder that cannot be created, does not stop the rest.
std::vector<std::string> apply(const fs::path& folder, Manifest& manifest, const std::vector<Wanted>& wanted,
                               const std::string& stamp) {
  std::vector<std::string> problems;
  std::error_code ec;
  if (::access(folder.c_str(), F_OK) != 0) {
    fs::create_directories(folder, ec);
    // Only a folder created here gets owner-only rights; an existing one keeps its own.
    if (!ec) fs::permissions(folder, fs::perms::owner_all, ec);
    if (ec) return {"创建 " + shown(folder) + " 失败：" + ec.message()};
  }
  std::vector<fs::path> targets;
  for (const auto& w : wanted) targets.push_back(folder / w.file_name);
  auto is_target = [&](const fs::path& p) { return std::find(targets.begin(), targets.end(), p) != targets.end(); };

  std::vector<Written> stale;
  // The entry goes even when remove_written then refuses: a file edited by the user is theirs from
  // now on.
  std::erase_if(manifest.files, [&](const Written& w) {
    if (is_target(w.path)) return false;
    stale.push_back(w);
    return true;
  });
  for (const auto& w : stale)
    if (auto p = remove_written(w)) problems.push_back(*p);
  std::vector<Backup> freed;
  // After the removal above, because restore() refuses a place that is still occupied.
  std::erase_if(manifest.backups, [&](const Backup& b) {
    if (is_target(b.path)) return false;
    freed.push_back(b);
    return true;
  });
  for (const auto& b : freed)
    if (auto p = restore(b)) problems.push_back(*p);

  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const Wanted& w = wanted[i];
    const fs::path& t = targets[i];
    // Built in place in a wiped buffer: no intermediate copy of the key.
    const std::string_view body = rtrimmed(w.private_key.view());
    core::SecretBytes priv;
    // Room for the closing newline as well, so appending it does not move the key to another
    // buffer.
    priv.reserve(body.size() + 1);
    priv.append(body);
    priv.push_back('\n');
    const std::string pub = rtrim(w.public_key) + "\n";
    // Digests of exactly the bytes to be written, with trailing whitespace cut and one newline
    // added, so the same key gives the same digest at the next pass.
    const std::string p = hex_sha256(priv.view()), q = hex_sha256(pub);
    auto entry = std::find_if(manifest.files.begin(), manifest.files.end(), [&](const Written& e) { return e.path == t; });
    const auto d = file_digest(t);
    // `write` covers a file that is missing and one of ours with older content, `keep` a private
    // file that is already right, and `displace` anything we did not write.
    enum { write, keep, displace } action = write;
    if (entry != manifest.files.end()) {
      if (!d) {
        // Not ours any more (a link or something unreadable): moved aside,
        // never written through.
        if (exists_at(t)) {
          manifest.files.erase(entry);
          action = displace;
        }
      } else if (*d == entry->sha256) action = *d == p ? keep : write;
      else {
        // Edited since the last pass. It leaves the manifest and is moved to a backup like any
        // foreign file.
        manifest.files.erase(entry);
        action = displace;
      }
    } else if (exists_at(t) || exists_at(pub_of(t))) {
      action = displace;
    }
    bool skip = false;
    if (action == displace) {
      fs::path b = fs::path(t.string() + ".bak-torvanel-" + stamp);
      // Both halves of the name have to be free, because the pair moves under one backup name. The
      // second try ends in "-2".
      for (int n = 2; exists_at(b) || exists_at(pub_of(b)); ++n)
        b = fs::path(t.string() + ".bak-torvanel-" + stamp + "-" + std::to_string(n));
      if (exists_at(t)) {
        fs::rename(t, b, ec);
        if (ec) {
          problems.push_back("备份 " + shown(t) + " 失败，没有写入：" + ec.message());
          skip = true;
        }
      }
      // The public half moves along; left behind, it would no longer match the private file beside
      // it.
      if (!skip && exists_at(pub_of(t))) {
        fs::rename(pub_of(t), pub_of(b), ec);
        if (ec) {
          problems.push_back("备份 " + shown(t) + " 失败，没有写入：" + ec.message());
          skip = true;
        }
      }
      if (!skip) manifest.backups.push_back(Backup{t, b});
    }
    if (!skip && action != keep) {
      if (auto wr = sshkeys::write_private(t, priv.view(), false); !wr) {
        problems.push_back("写入 " + shown(t) + " 失败：" + wr.error());
        skip = true;
      }
    }
    if (!skip) {
      // Checked under `keep` too, so a lost or altered public file is written again. If that
      // fails, the key is still recorded, because the private file is in place and must be found
      // by a later cleanup.
      if (file_digest(pub_of(t)) != q)
        if (auto wr = agent::write_ssh_file(pub_of(t), pub, std::nullopt, false); !wr)
          problems.push_back("写入 " + shown(pub_of(t)) + " 失败：" + wr.error());
      Written rec{t, w.id, w.name, w.fingerprint, p, q};
      // Searched for again by path, since `entry` may have been erased above.
      auto same = std::find_if(manifest.files.begin(), manifest.files.end(), [&](const Written& e) { return e.path == t; });
      if (same != manifest.files.end())
        *same = std::move(rec);
      else
        manifest.files.push_back(std::move(rec));
    }
  }
  // Remaining entries all belong to targets by now, so this puts them in the order of the offered
  // keys, which info() shows.
  std::stable_sort(manifest.files.begin(), manifest.files.end(), [&](const Written& a, const Written& b) {
    return std::find(targets.begin(), targets.end(), a.path) < std::find(targets.begin(), targets.end(), b.path);
  });

  // ssh tries the standard names on its own, so no block is needed then. This is also true for an
  // empty list, which removes a block from earlier passes.
  const bool all_standard =
      std::all_of(wanted.begin(), wanted.end(), [](const Wanted& w) { return is_standard(w.file_name); });
  std::optional<std::string> block;
  std::optional<std::string> refused;
  if (!all_standard) {
    std::vector<fs::path> paths = targets;
    // Once an IdentityFile is given, ssh no longer tries its default files. The user's own
    // standard keys are therefore listed as well, or they would stop working.
    for (const char* s : kStandardNames) {
      const fs::path p = folder / s;
      if (fs::is_regular_file(p, ec) && !is_target(p)) paths.push_back(p);
    }
    std::string text = std::string(kStartMarker) + "\nHost *\n";
    for (const auto& p : paths) {
      std::string line = p.string();
      std::replace(line.begin(), line.end(), '\\', '/');
      // ssh would expand or cut such a value.
      if (auto why = agent::unsafe_in_config(line)) refused = *why;
      // Quoted, as the path may contain spaces.
      text += "  IdentityFile \"" + line + "\"\n";
    }
    text += std::string(kEndMarker) + "\n";
    block = std::move(text);
  }
  // One refused path leaves the whole config as it was; the key files are already written.
  if (refused) {
    problems.push_back("修改 " + shown(folder / "config") + " 失败：" + *refused);
  } else if (auto u = update_config(folder, block); !u) {
    problems.push_back("修改 " + shown(folder / "config") + " 失败：" + u.error());
  }
  return problems;
}

// ---- hub ----------------------------------------------------------------------------

FilesHub::FilesHub(App& app) : app_(app), loop_("ssh-files") { loop_.start([this] { run(); }); }

// The loop calls run() on this object, so it is stopped before the members go away.
FilesHub::~FilesHub() { stop(); }

void FilesHub::stop() { loop_.stop(); }

void FilesHub::poke() { loop_.poke(); }

std::vector<std::string> FilesHub::problems() {
  std::lock_guard lock(problems_mutex_);
  return problems_;
}

// One pass. It does nothing while the vault is locked or another mode is set, so files written
// earlier stay in place.
void FilesHub::run() {
  {
    AppState& s = app_.state();
    std::lock_guard lock(s.vault_mutex);
    if (!s.vault || !s.vault->is_unlocked()) return;
  }
  if (mode(app_) != SshMode::files) return;

  std::vector<std::string> problems;
  // Replaces the list of the previous pass, so a pass without problems clears it, and then tells
  // the listeners.
  auto finish = [&] {
    for (const auto& p : problems) logger()->warn("私钥文件：{}", p);
    {
      std::lock_guard lock(problems_mutex_);
      problems_ = problems;
    }
    app_.emit("agent-changed", nullptr);
  };
  auto failed = [&](const CmdError& e) {
    // The vault was locked during the pass. This is no problem to show, and the earlier list
    // stays.
    if (e.code == code::locked) return;
    problems = {e.message};
    finish();
  };

  auto offered = sshkeys::offered(app_);
  if (!offered) return failed(offered.error());
  std::vector<NameInput> inputs;
  for (const auto& k : offered->keys) inputs.push_back(NameInput{standard_name(k.key), k.name, k.fingerprint});
  const auto names = choose_names(inputs);
  std::vector<Wanted> wanted;
  for (std::size_t i = 0; i < offered->keys.size(); ++i) {
    const auto& k = offered->keys[i];
    auto text = with_vault(app_.state(), [&](vault::Vault& v) { return v.reveal_field(k.id, "private_key"); });
    // All private texts are read before the folder is touched, so a failure here leaves files and
    // manifest unchanged.
    if (!text) return failed(text.error());
    wanted.push_back(Wanted{k.id, k.name, k.fingerprint, names[i], std::move(*text), k.public_key});
  }
  auto dir = sshkeys::ssh_dir();
  if (!dir) return failed(dir.error());
  {
    // Held from loading to saving the manifest; a cleanup in between would otherwise be undone by
    // the older copy.
    std::lock_guard pass(pass_lock_);
    // The mode may have changed and a cleanup may have run while the keys were read. Without this
    // second look the files would come back.
    if (mode(app_) == SshMode::files) {
      const fs::path mpath = manifest_path(app_);
      Manifest m = load_manifest(mpath);
      problems = apply(*dir, m, wanted, stamp_now());
      // Saved even when apply() reported problems, as the manifest records what was really done.
      if (auto saved = save_manifest(mpath, m); !saved)
        problems.push_back(std::string("保存 ") + kManifest + " 失败：" + saved.error());
    }
  }
  finish();
}

// Undoes what the passes did and returns the problems to the caller. It needs no unlocked vault,
// since the manifest holds all it uses.
std::vector<std::string> FilesHub::cleanup() {
  std::lock_guard pass(pass_lock_);
  const fs::path mpath = manifest_path(app_);
  Manifest m = load_manifest(mpath);
  std::vector<std::string> problems;
  auto dir = sshkeys::ssh_dir();
  if (!dir) {
    // Without the folder nothing is undone, so the manifest is kept for another try.
    problems.push_back(dir.error().message);
  } else {
    // Files first: restore() needs their places to be free.
    for (const auto& w : m.files)
      if (auto p = remove_written(w)) problems.push_back(*p);
    for (const auto& b : m.backups)
      if (auto p = restore(b)) problems.push_back(*p);
    if (auto u = update_config(*dir, std::nullopt); !u)
      problems.push_back("修改 " + shown(*dir / "config") + " 失败：" + u.error());
    // Emptied even if a step failed. What was left behind is named in the problems, and saving the
    // empty manifest deletes its file.
    m = Manifest{};
  }
  if (auto saved = save_manifest(mpath, m); !saved)
    problems.push_back(std::string("保存 ") + kManifest + " 失败：" + saved.error());
  for (const auto& p : problems) logger()->warn("私钥文件清理：{}", p);
  {
    std::lock_guard lock(problems_mutex_);
    problems_.clear();
  }
  return problems;
}

// Describes the state on disk at the moment of the call, reading manifest and config anew. It does
// not take pass_lock_, so it does not wait for a running pass.
Json FilesHub::info() {
  const Manifest m = load_manifest(manifest_path(app_));
  std::string config_path;
  bool block = false;
  if (auto dir = sshkeys::ssh_dir()) {
    config_path = (*dir / "config").string();
    std::ifstream in(*dir / "config", std::ios::binary);
    // The stream is tested first, so a missing config simply means no block.
    for (std::string line; in && std::getline(in, line);)
      if (rtrim(line) == kStartMarker) {
        block = true;
        break;
      }
  }
  Json files = Json::array();
  for (const auto& w : m.files) {
    Json o = Json::object();
    o["path"] = w.path.string();
    o["key_id"] = w.key_id;
    o["name"] = w.name;
    o["default_path"] = is_standard(w.path.filename().string());
    std::error_code ec;
    // Tells a recorded file that is still there from one deleted since the last pass.
    o["exists"] = fs::is_regular_file(w.path, ec);
    files.push_back(std::move(o));
  }
  Json backups = Json::array();
  for (const auto& b : m.backups) backups.push_back(Json::object({{"path", b.path.string()}, {"backup", b.backup.string()}}));
  Json j = Json::object();
  j["files"] = std::move(files);
  j["backups"] = std::move(backups);
  j["config_block"] = block;
  j["config_path"] = config_path;
  j["problems"] = problems();
  return j;
}

std::shared_ptr<FilesHub> spawn(App& app) {
  auto hub = std::make_shared<FilesHub>(app);
  app.registry().put(hub);
  // The same object registered under a second type, so code that asks for the FilesHook reaches
  // this hub.
  app.registry().put<FilesHook>(hub);
  return hub;
}

}  // namespace zq::app::ssh_files
