// The locked-state key cache: agent-cache.bin beside the vault, sealed with a
// 32-byte key kept in the keychain, so the agent can serve the offered keys
// while the vault is locked.
//
// File: account id, 0x0A, envelope of the compact payload JSON under
// Aad::agent_cache(account id).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/post.hpp>
#include <sodium.h>

#include <zq/app/agent.hpp>
#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/log.hpp>
#include <zq/app/runtime.hpp>
#include <zq/app/ssh_setup.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/crypto/envelope.hpp>
#include <zq/core/json_read.hpp>
#include <zq/core/text_case.hpp>
#include <zq/core/vault.hpp>
#include <zq/native/keychain/keystore.hpp>

namespace zq::app::agent {
namespace {

namespace fs = std::filesystem;

// Keeps a sealed copy of the offered keys, private texts included, so that they can be listed and
// used for signing while the vault is locked. A rewrite reads the keys from the unlocked vault,
// turns them into JSON, seals that and replaces the file. A load goes the other way at the first
// request and remembers the result, even when there is none. A wipe deletes the file, the keychain
// entries and the copy in memory. refresh_lock_ keeps background rewrites and wipes apart,
// cache_mutex_ guards the copy in memory, and the generation counter tells work done outside that
// mutex that a wipe came in between.
auto logger() { return log::get("torvanel_lib::ssh_agent"); }

// clear() by itself just sets the length to zero and leaves the old characters in the buffer, so
// they are overwritten first. Buffers given up by an earlier growth are out of reach here, which
// is why callers reserve up front.
void wipe(std::string& s) {
  sodium_memzero(s.data(), s.size());
  s.clear();
}

// JSON string escaping into a buffer reserved large enough never to move.
void put_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          // Bytes from 0x80 up pass through unchanged, so UTF-8 text stays as it is.
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Upper limit for the text put_keys makes. One byte grows to at most six characters, and 160
// covers the member names and punctuation of one key. One key with 500 bytes of text gives 64 +
// 3000 + 160 = 3224.
std::size_t bound(const std::vector<CachedKey>& keys) {
  std::size_t n = 64;
  for (const auto& k : keys)
    n += 6 * (k.id.size() + k.name.size() + k.fingerprint.size() + k.public_key.size() + k.private_key.size()) + 160;
  return n;
}

// Member order and spacing are fixed, so equal lists give equal text; keys_digest depends on that.
// The order of the keys counts too.
void put_keys(std::string& out, const std::vector<CachedKey>& keys) {
  out.push_back('[');
  bool first = true;
  for (const auto& k : keys) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"id\":";
    put_string(out, k.id);
    out += ",\"name\":";
    put_string(out, k.name);
    out += ",\"fingerprint\":";
    put_string(out, k.fingerprint);
    out += ",\"public_key\":";
    put_string(out, k.public_key);
    out += ",\"private_key\":";
    put_string(out, k.private_key.view());
    out += ",\"confirm\":";
    out += k.confirm ? "true" : "false";
    out += ",\"from_group\":";
    out += k.from_group ? "true" : "false";
    out.push_back('}');
  }
  out.push_back(']');
}

// Reads the account id in front of the first newline, which is stored in the clear so that the
// right keychain entry can be found before anything is opened. `split` receives the index of the
// newline: for the id "ab" it is 2, and the envelope starts at 3.
std::optional<std::string> account_prefix(const std::vector<std::uint8_t>& bytes, std::size_t* split = nullptr) {
  auto nl = std::find(bytes.begin(), bytes.end(), std::uint8_t{0x0A});
  if (nl == bytes.end()) return std::nullopt;
  std::string prefix(bytes.begin(), nl);
  if (!core::is_valid_utf8(prefix)) return std::nullopt;
  if (split) *split = static_cast<std::size_t>(nl - bytes.begin());
  return prefix;
}

// A missing file and a failed read both give nullopt. An empty file gives an empty vector, which
// account_prefix then rejects for want of a newline.
std::optional<std::vector<std::uint8_t>> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return out;
}

}  // namespace

Json CacheView::to_json() const {
  Json j = Json::object();
  j["count"] = count;
  j["saved_at"] = saved_at;
  return j;
}

// Both settings are read under one lock, so the answer belongs to one moment. It can change right
// afterwards, which is why refresh_cache asks twice.
bool persist_wanted(App& app) {
  AppState& s = app.state();
  std::lock_guard lock(s.settings_mutex);
  return s.settings.ssh_agent_persist && s.settings.ssh_mode == SshMode::agent;
}

fs::path cache_path(App& app) {
  const fs::path& vault = app.state().vault_path;
  // A vault path that is a bare file name has no parent, and the data directory is used instead.
  const fs::path dir = vault.has_parent_path() ? vault.parent_path() : app.state().data_dir;
  return dir / kCacheFile;
}

// Fingerprint of the key list without saved_at, so an unchanged list compares equal whenever it
// was read.
std::array<std::uint8_t, 32> keys_digest(const std::vector<CachedKey>& keys) {
  std::string text;
  text.reserve(bound(keys));
  put_keys(text, keys);
  std::array<std::uint8_t, 32> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The text holds the private keys in the clear.
  wipe(text);
  return d;
}

core::SecretBytes payload_text(const CachePayload& payload) {
  std::string text;
  // The reserve has to cover the final length: a buffer that grew would leave key text behind in
  // freed memory that wipe() cannot reach.
  text.reserve(bound(payload.keys) + 32);
  text += "{\"saved_at\":";
  text += std::to_string(payload.saved_at);
  text += ",\"keys\":";
  put_keys(text, payload.keys);
  text.push_back('}');
  auto out = core::SecretBytes::from_string(text);
  wipe(text);
  return out;
}

// All or nothing: one missing or mistyped member in one key rejects the whole payload. Members
// with other names are ignored.
std::optional<CachePayload> parse_payload(std::string_view text) {
  // Duplicated members are an error, but only once the tree is whole, so
  // that every private key text in it is wiped below.
  std::vector<core::json_read::DuplicateKey> duplicates;
  auto parsed = core::json_read::parse_ordered(
      text, {.duplicates = core::json_read::Duplicates::allow, .noted = &duplicates});
  if (!parsed) return std::nullopt;
  Json& j = *parsed;
  // Private key texts inside the parsed tree are wiped before it goes.
  struct Scrub {
    // Runs on each way out below, early returns included, and before `parsed` is destroyed because
    // it is declared later.
    Json& j;
    ~Scrub() {
      // The tree may have the wrong shape here. contains() is asked first because operator[] would
      // insert a null for a missing member.
      if (!j.is_object() || !j.contains("keys") || !j["keys"].is_array()) return;
      for (auto& k : j["keys"])
        if (k.is_object() && k.contains("private_key") && k["private_key"].is_string()) wipe(k["private_key"].get_ref<std::string&>());
    }
  } scrub{j};
  if (!duplicates.empty() || !j.is_object()) return std::nullopt;
  auto saved = j.find("saved_at");
  auto keys = j.find("keys");
  // A saved_at with a fraction is refused, not rounded.
  if (saved == j.end() || keys == j.end() || !saved->is_number_integer() || !keys->is_array()) return std::nullopt;
  CachePayload p;
  p.saved_at = saved->get<std::int64_t>();
  for (auto& k : *keys) {
    if (!k.is_object()) return std::nullopt;
    CachedKey c;
    // The types are settled before the get calls below, which would throw on a mismatch.
    for (const char* name : {"id", "name", "fingerprint", "public_key", "private_key"})
      if (!k.contains(name) || !k[name].is_string()) return std::nullopt;
    for (const char* name : {"confirm", "from_group"})
      if (!k.contains(name) || !k[name].is_boolean()) return std::nullopt;
    c.id = k["id"].get<std::string>();
    c.name = k["name"].get<std::string>();
    c.fingerprint = k["fingerprint"].get<std::string>();
    c.public_key = k["public_key"].get<std::string>();
    // Taken by reference: a string returned by value would be one more copy of the key that the
    // scrub does not know about.
    c.private_key = core::SecretBytes::from_string(k["private_key"].get_ref<const std::string&>());
    c.confirm = k["confirm"].get<bool>();
    c.from_group = k["from_group"].get<bool>();
    p.keys.push_back(std::move(c));
  }
  return p;
}

Cached Cached::from(CachePayload payload) {
  Cached c;
  // Must come before the loop, which moves the keys out of the payload.
  c.digest = keys_digest(payload.keys);
  c.saved_at = payload.saved_at;
  for (auto& k : payload.keys) {
    auto line = ssh::parse_public_line(k.public_key);
    // A key whose public line does not parse is left out of the list, yet the digest still counts
    // it. refresh_cache therefore compares like with like and does not rewrite the file each time
    // because of such a key.
    if (!line) continue;
    c.keys.emplace_back(std::move(line->key), std::move(k));
  }
  return c;
}

// Writes to a neighbour file and renames it over the old one, so a reader finds the old cache or
// the whole new one. For agent-cache.bin the neighbour is agent-cache.tmp.
std::expected<void, std::string> write_cache(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::path temp = path;
  temp.replace_extension("tmp");
  if (auto w = write_fresh_file(temp, bytes, 0600); !w) return w;
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// ---- hub ------------------------------------------------------------------------

CmdResult<std::optional<crypto::Key32>> AgentHub::cache_key(const std::string& account, bool create) {
  // Held across the keychain calls as well. Otherwise two callers could both find no entry and
  // generate different keys, and a file sealed with the losing one could not be opened again.
  std::lock_guard lock(memo_mutex_);
  if (cache_key_memo_ && cache_key_memo_->first == account) return std::optional<crypto::Key32>(cache_key_memo_->second);
  auto got = keystore::get(account, keystore::kAgentCacheKey);
  // A keychain failure is an error; a missing entry is an empty optional. The callers treat the
  // two differently.
  if (!got) return std::unexpected(keystore_error(got.error().message()));
  if (*got && (*got)->size() == 32) {
    auto key = crypto::Key32::from_bytes(std::span<const std::uint8_t>((*got)->data(), 32));
    if (!key) return std::unexpected(from_crypto(key.error()));
    cache_key_memo_.emplace(account, *key);
    return std::optional<crypto::Key32>(std::move(*key));
  }
  // A value of another length counts as no entry (and is wiped with `got`).
  if (!create) return std::optional<crypto::Key32>();
  auto key = crypto::Key32::generate();
  if (!key) return std::unexpected(from_crypto(key.error()));
  // Stored before it is remembered: if the keychain refuses the key, no file may be sealed with
  // it.
  auto stored = keystore::set(account, keystore::kAgentCacheKey, std::span<const std::uint8_t>(key->data(), 32));
  if (!stored) return std::unexpected(keystore_error(stored.error().message()));
  cache_key_memo_.emplace(account, *key);
  return std::optional<crypto::Key32>(std::move(*key));
}

// Gives the keys for use while locked, reading the file at most once as long as the outcome stays
// remembered. nullptr stands for every reason to have none: caching switched off, no vault state,
// another account, a wipe or an unusable file.
std::shared_ptr<const Cached> AgentHub::cached() {
  if (!persist_wanted(app_)) return nullptr;
  auto vs = vault_state(app_);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(cache_mutex_);
    if (cache_.kind == CacheState::Kind::loaded)
      return vs && cache_.account == vs->account_id ? cache_.cached : nullptr;
    // An earlier load found nothing usable. Disk and keychain are not asked again until
    // refresh_cache has stored a copy.
    if (cache_.kind == CacheState::Kind::absent) return nullptr;
    // Noted before the slow part, which runs without the mutex, and compared again at the end.
    generation = cache_.generation;
  }
  if (!vs) return nullptr;
  const std::string& account = vs->account_id;

  auto load = [&]() -> std::shared_ptr<const Cached> {
    auto bytes = read_all(cache_path(app_));
    if (!bytes) return nullptr;
    std::size_t split = 0;
    auto prefix = account_prefix(*bytes, &split);
    // A file of another account is turned down before the keychain is asked.
    if (!prefix || *prefix != account) return nullptr;
    // Nothing is created here: a fresh key could not open a file that is already sealed.
    auto key = cache_key(account, false);
    if (!key) {
      logger()->warn("SSH Agent 读取锁定后缓存的密钥失败：{}", key.error().message);
      return nullptr;
    }
    if (!*key) return nullptr;
    // The account id is part of the associated data, so an envelope put behind another id does not
    // open. The + 1 steps over the newline.
    auto opened = crypto::open(**key, crypto::Aad::agent_cache(account),
                               std::span<const std::uint8_t>(bytes->data() + split + 1, bytes->size() - split - 1));
    if (!opened) {
      logger()->warn("SSH Agent 锁定后缓存解不开：{}", opened.error().message());
      return nullptr;
    }
    auto payload = parse_payload(opened->view());
    if (!payload) return nullptr;
    return std::make_shared<const Cached>(Cached::from(std::move(*payload)));
  };
  auto result = load();
  if (timing_.on_cache_step) timing_.on_cache_step("load");
  if (timing_.cache_load_pause.count() > 0) std::this_thread::sleep_for(timing_.cache_load_pause);

  std::lock_guard lock(cache_mutex_);
  if (cache_.generation != generation) return nullptr;  // wiped meanwhile: keep nothing
  // Another thread finished first; its copy is kept so that all callers share one.
  if (cache_.kind == CacheState::Kind::loaded && cache_.account == account) return cache_.cached;
  if (cache_.kind == CacheState::Kind::not_loaded) {
    cache_.kind = result ? CacheState::Kind::loaded : CacheState::Kind::absent;
    cache_.cached = result;
    cache_.account = account;
  }
  return result;
}

// Rewrites the cache from the unlocked vault if the keys differ from the loaded copy. It does not
// take refresh_lock_ itself; refresh_cache_soon holds it around the call.
CmdResult<void> AgentHub::refresh_cache() {
  if (!persist_wanted(app_)) return {};
  auto vs = vault_state(app_);
  // A locked vault cannot give out private keys, so the existing cache stays as it is.
  if (!vs || !vs->unlocked) return {};
  const std::string account = vs->account_id;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(cache_mutex_);
    generation = cache_.generation;
  }
  auto offered = offered_keys();
  if (!offered) return std::unexpected(offered.error());
  CachePayload payload;
  for (const auto& e : **offered) {
    auto text = with_vault(app_.state(), [&](vault::Vault& v) { return v.reveal_field(e.id, "private_key"); });
    // One unreadable key gives up the whole rewrite, leaving the former file in place rather than
    // a partial list.
    if (!text) return std::unexpected(text.error());
    CachedKey k;
    k.id = e.id;
    k.name = e.name;
    k.fingerprint = e.fingerprint;
    k.public_key = e.public_key;
    k.private_key = std::move(*text);
    k.confirm = e.require_confirm;
    k.from_group = e.from_group;
    payload.keys.push_back(std::move(k));
  }
  {
    std::lock_guard lock(cache_mutex_);
    // Same keys as in memory: no write, no notification, and saved_at keeps its old value. A
    // changed name or confirm flag alters the digest and goes on.
    if (cache_.kind == CacheState::Kind::loaded && cache_.account == account && cache_.cached &&
        keys_digest(payload.keys) == cache_.cached->digest)
      return {};
  }
  payload.saved_at = now_ms(app_);
  auto key = cache_key(account, true);
  if (!key) return std::unexpected(key.error());
  auto text = payload_text(payload);
  auto sealed = crypto::seal(**key, crypto::Aad::agent_cache(account), std::span<const std::uint8_t>(text.data(), text.size()));
  if (!sealed) return std::unexpected(from_crypto(sealed.error()));
  std::vector<std::uint8_t> file(account.begin(), account.end());
  file.push_back(0x0A);
  file.insert(file.end(), sealed->begin(), sealed->end());
  // Asked again because reading the keys and the keychain takes time, and the user may have
  // switched caching off meanwhile.
  if (!persist_wanted(app_)) return {};
  {
    // Nothing written for an account that is no longer open, or after a wipe.
    auto now = vault_state(app_);
    std::lock_guard lock(cache_mutex_);
    if (cache_.generation != generation || !now || now->account_id != account) return {};
  }
  if (auto w = write_cache(cache_path(app_), file); !w)
    return std::unexpected(CmdError::make(code::io, std::string("写入 ") + kCacheFile + " 失败：" + w.error()));
  {
    std::lock_guard lock(cache_mutex_);
    // Counted up during the write, so the copy is not put into memory.
    if (cache_.generation != generation) return {};
    cache_.kind = CacheState::Kind::loaded;
    cache_.cached = std::make_shared<const Cached>(Cached::from(std::move(payload)));
    cache_.account = account;
  }
  // Reached only after a new copy was stored. Since a rewrite follows change notifications,
  // sending one for unchanged keys as well would start the next round.
  emit_changed();
  return {};
}

void AgentHub::refresh_cache_soon() {
  // Called after every change notification and group switch: whatever
  // changed, the offered keys are read afresh at the next request.
  drop_offered();
  if (!persist_wanted(app_)) return;
  // exchange returns the old value, so calls made while a rewrite is already queued add no second
  // one.
  if (refreshing_.exchange(true)) return;
  App& app = app_;
  // The job captures the app and looks the hub up when it runs, as the hub may have left the
  // registry by then.
  boost::asio::post(app.runtime().blocking_executor(), [&app] {
    auto hub = app.registry().shared<AgentHub>();
    if (!hub) return;
    std::lock_guard lock(hub->refresh_lock_);
    // Cleared before the keys are read: a change that arrives during the rewrite queues another
    // one instead of being lost.
    hub->refreshing_.store(false);
    // The vault may be locked again before the job runs, which is not worth a warning.
    if (auto r = hub->refresh_cache(); !r && r.error().code != code::locked)
      logger()->warn("SSH Agent 保存锁定后缓存失败：{}", r.error().message);
    if (const auto& step = hub->timing().on_cache_step) step("refreshed");
  });
}

void AgentHub::wipe_cache() {
  {
    // Held to the end: a rewrite waits and then sees the new generation, so
    // it cannot write the file or the keychain entry after the wipe.
    std::lock_guard rewriting(refresh_lock_);
    {
      // The first step makes a load already under way drop its result. The second one below
      // catches a load that started while the file and keychain entries were being deleted.
      std::lock_guard lock(cache_mutex_);
      ++cache_.generation;
    }
    // The file, the remembered key and the open account may name different accounts, and each may
    // have a keychain entry. The file is therefore read before it is removed.
    std::vector<std::string> ids;
    const fs::path path = cache_path(app_);
    if (auto bytes = read_all(path))
      if (auto prefix = account_prefix(*bytes)) ids.push_back(*prefix);
    {
      std::lock_guard lock(memo_mutex_);
      if (cache_key_memo_) ids.push_back(cache_key_memo_->first);
      cache_key_memo_.reset();
    }
    if (auto vs = vault_state(app_)) ids.push_back(vs->account_id);
    // unique() drops only equal neighbours, hence the sort.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::error_code ec;
    // A failed removal is logged and the wipe goes on, because without its keychain entry the file
    // can no longer be opened.
    if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
      logger()->warn("删除 {} 失败：{}", path.string(), ec.message());
    for (const auto& id : ids)
      if (auto d = keystore::delete_(id, keystore::kAgentCacheKey); !d)
        logger()->warn("删除 SSH Agent 缓存密钥失败：{}", d.error().message());
    {
      // A load that read the keychain before the delete may have kept the key.
      std::lock_guard lock(memo_mutex_);
      cache_key_memo_.reset();
    }
    std::lock_guard lock(cache_mutex_);
    ++cache_.generation;
    cache_.kind = CacheState::Kind::absent;
    cache_.cached.reset();
    cache_.account.clear();
  }
  // Sent after the block has released its locks, so a listener that calls back into the hub does
  // not wait for itself.
  emit_changed();
}

// Looks at memory alone and starts no load, so it gives nullopt until cached() or refresh_cache()
// has filled the copy.
std::optional<CacheView> AgentHub::cache_view() {
  std::lock_guard lock(cache_mutex_);
  if (cache_.kind != CacheState::Kind::loaded || !cache_.cached) return std::nullopt;
  return CacheView{cache_.cached->keys.size(), cache_.cached->saved_at};
}

}  // namespace zq::app::agent
