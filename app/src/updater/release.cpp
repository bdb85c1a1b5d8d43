// Version order, minisign signatures and the update manifest: everything
// the updater reads from outside, checked before anything acts on it.

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <zq/app/updater.hpp>
#include <zq/core/json_read.hpp>

namespace zq::app::updater {

namespace {

// An empty string is not a number. Comparing characters directly keeps the answer independent of
// the locale.
bool numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts "0" but not "01", as semantic versions demand. A value that does not fit into 64 bits,
// such as 18446744073709551616, makes from_chars fail and is refused, not wrapped.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits at dots and refuses the whole text if one part is empty or has a foreign character, as in
// "rc..1". With `pre` set, numbers with leading zeros are refused too: "rc.01" fails as a
// pre-release but passes as build metadata.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), ident_char)) return std::nullopt;
    if (pre && numeric(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

int compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool na = numeric(a[i]), nb = numeric(b[i]);
    int c = 0;
    if (na && nb) {
      // Numbers are compared as text, so they can be of any length: the longer one is greater, and
      // equal lengths compare digit by digit. "9" is below "10" because 1 digit is fewer than 2.
      // This relies on identifiers() having refused leading zeros.
      c = a[i].size() != b[i].size() ? (a[i].size() < b[i].size() ? -1 : 1) : a[i].compare(b[i]);
    } else if (na != nb) {
      // A numeric identifier ranks below one with letters.
      c = na ? -1 : 1;
    } else {
      c = a[i].compare(b[i]);
    }
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // If all common parts are equal, the shorter list is lower: "alpha" comes before "alpha.1".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::optional<std::string> decode64(std::string_view text) {
  // Base64 shrinks when decoded, so a buffer as long as the text is always enough; it is cut to
  // the real length at the end.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Trailing white space is fine; anything else after the base64 is not.
  for (const char* p = end; p != text.data() + text.size(); ++p)
    if (*p != '\n' && *p != '\r' && *p != ' ') return std::nullopt;
  out.resize(len);
  return out;
}

// The results are views into `text`, which must outlive them. Both "\n" and "\r\n" endings work,
// and a final newline adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space at the end belongs to the prefix. What follows it is the signed text, and one byte too
// many or too few would make the check of the global signature fail.
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

// Takes the text apart from the right: build metadata first, since it may itself contain '-', then
// the pre-release. "1.2.0-rc.1+b-5" gives the build "b-5", then the pre-release "rc", "1", and
// leaves "1.2.0".
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  const auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(rest.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  const auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(rest.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(rest.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // With equal numbers a pre-release is older than the release itself: 0.5.0-rc.1 comes before
  // 0.5.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  // Build metadata never orders versions: 0.5.0+1 is 0.5.0.
  return compare_ids(a.pre, b.pre);
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  auto file = decode64(base64_file);
  if (!file) return std::unexpected(std::string("公钥不是有效的 base64"));
  std::string_view key_line;
  for (auto line : lines_of(*file)) {
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    key_line = line;
    break;
  }
  // A bare key line is accepted as well as the whole file.
  if (key_line.empty()) key_line = base64_file;
  auto raw = decode64(key_line);
  // A key is 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key. The size
  // test must come before the copies below, which use these fixed offsets.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::unexpected(std::string("公钥格式不对"));
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

// The decoded file must have exactly four lines that are not empty: a comment, the package
// signature, the trusted comment and the global signature. This only checks the form; verify()
// checks the signatures.
std::expected<Signature, std::string> parse_signature(std::string_view base64_file) {
  auto file = decode64(base64_file);
  if (!file) return std::unexpected(std::string("签名不是有效的 base64"));
  std::vector<std::string_view> lines;
  for (auto line : lines_of(*file))
    if (!line.empty()) lines.push_back(line);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("签名文件格式不对"));
  auto sig = decode64(lines[1]);
  auto global = decode64(lines[3]);
  // The first is 2 + 8 + 64 = 74 bytes, the global signature a bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return std::unexpected(std::string("签名文件格式不对"));
  // "ED" marks a signature over the hash of the file, which is what verify() computes. The older
  // "Ed" kind signs the file itself and could not match there.
  if (sig->compare(0, 2, "ED") != 0) return std::unexpected(std::string("只接受预先哈希（ED）的签名"));
  Signature s;
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.sig.data(), sig->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(s.global_sig.data(), global->data(), 64);
  return s;
}

// The order matters: the key id gives a clear message for a wrong key, then the package is
// checked, then the trusted comment, and only after that is the comment's content believed.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const std::uint8_t> package, std::string_view version) {
  if (key.key_id != sig.key_id) return std::unexpected(std::string("签名所用的密钥与内置公钥不符"));
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig.sig.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return std::unexpected(std::string("安装包与签名不符"));
  // The global signature covers the 64 signature bytes followed by the trusted comment. That ties
  // the comment to this one package, so it cannot be moved over from another signature.
  std::string global(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_sig.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return std::unexpected(std::string("签名的可信注释已被改动"));
  // The comment must name the very version offered: an old, genuinely signed
  // package must not pass for a newer one.
  std::optional<std::string_view> named;
  std::string_view rest = sig.trusted_comment;
  while (!rest.empty()) {
    const auto sp = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, sp);
    // 8 is the length of "version:". From "timestamp:1 version:0.5.1" this takes "0.5.1"; if the
    // word occurs more than once, the last one counts.
    if (word.starts_with("version:")) named = word.substr(8);
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  if (!named) return std::unexpected(std::string("签名没有注明版本"));
  // Compared as text, not with compare(): "0.5.0+1" and "0.5.0" rank the same but are not the same
  // version here.
  if (*named != version)
    return std::unexpected("签名注明的版本 " + std::string(*named) + " 与提供的版本 " + std::string(version) + " 不符");
  return {};
}

// Chosen when compiling. The result must equal a key under "platforms" in the manifest, or
// read_manifest() answers no_platform.
std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

// An empty optional means there is nothing newer, which is no error. Faults in the manifest's form
// are reported as no_release, a missing entry for this machine as no_platform.
std::expected<std::optional<Release>, UpdateError> read_manifest(std::string_view body, const SemVer& current,
                                                                 std::string_view platform) {
  auto no_release = [](std::string why) { return std::unexpected(UpdateError{ErrorKind::no_release, std::move(why)}); };
  auto parsed = core::json_read::parse_ordered(body);
  if (!parsed || !parsed->is_object()) return no_release("更新信息不是 JSON 对象");
  Json m = std::move(*parsed);
  auto v = m.find("version");
  if (v == m.end() || !v->is_string()) return no_release("更新信息缺少 version");
  Release r;
  r.version = v->get<std::string>();
  auto offered = parse_semver(r.version);
  if (!offered) return no_release("更新信息里的版本号无效：" + r.version);
  // Returns before the platforms are looked at, so a manifest for the running version causes no
  // error even if it lacks a package for this machine.
  if (compare(*offered, current) <= 0) return std::optional<Release>();
  // Notes are optional; a value of another type is treated as if absent.
  if (auto n = m.find("notes"); n != m.end() && n->is_string()) r.notes = n->get<std::string>();
  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) return no_release("更新信息缺少 platforms");
  auto p = platforms->find(std::string(platform));
  if (p == platforms->end())
    return std::unexpected(UpdateError{ErrorKind::no_platform, "没有 " + std::string(platform) + " 的安装包"});
  // find() on a value that is not an object returns end(), so these two lookups may come before
  // the is_object() test.
  auto url = p->find("url");
  auto signature = p->find("signature");
  if (!p->is_object() || url == p->end() || !url->is_string() || signature == p->end() || !signature->is_string())
    return no_release("安装包条目缺少 url 或 signature");
  r.url = url->get<std::string>();
  r.signature = signature->get<std::string>();
  // This must come last: the iterators above point into `m`. The whole manifest is kept because
  // available() still reads the date and the history from it.
  r.raw = std::move(m);
  return std::optional<Release>(std::move(r));
}

// Builds what the user is shown. The notes cover every version after the running one, so someone
// who skipped releases sees them all.
Available available(const Release& release, const SemVer& current) {
  Available a;
  a.version = release.version;
  if (auto d = release.raw.find("pub_date"); d != release.raw.end() && d->is_string()) {
    const std::string& s = d->get_ref<const std::string&>();
    // Byte 10 must begin a character: no date cut inside a UTF-8 sequence.
    if (s.size() >= 10 && (s.size() == 10 || (static_cast<unsigned char>(s[10]) & 0xC0) != 0x80))
      a.date = s.substr(0, 10);
  }
  std::vector<ReleaseNotes> history;
  if (auto h = release.raw.find("history"); h != release.raw.end()) {
    // The history is taken whole or not at all: one malformed entry discards it, and the release's
    // own notes are used instead. A date may be missing or null, but not of another type.
    bool ok = h->is_array();
    if (ok) {
      for (const auto& e : *h) {
        auto ver = e.is_object() ? e.find("version") : e.end();
        auto notes = e.is_object() ? e.find("notes") : e.end();
        auto date = e.is_object() ? e.find("date") : e.end();
        if (!e.is_object() || ver == e.end() || !ver->is_string() || notes == e.end() || !notes->is_string() ||
            (date != e.end() && !date->is_string() && !date->is_null())) {
          ok = false;
          break;
        }
        ReleaseNotes rn{ver->get<std::string>(), std::nullopt, notes->get<std::string>()};
        if (date != e.end() && date->is_string()) rn.date = date->get<std::string>();
        history.push_back(std::move(rn));
      }
    }
    if (!ok) history.clear();
  }
  for (auto& rn : history) {
    auto v = parse_semver(rn.version);
    // With 0.4.0 running, a history of 0.5.0, 0.4.1 and 0.4.0 yields the first two, in the
    // manifest's order. An entry whose version cannot be parsed is left out without affecting the
    // others.
    if (v && compare(*v, current) > 0) a.notes.push_back(std::move(rn));
  }
  // Guarantees at least one entry, if need be with empty text.
  if (a.notes.empty()) a.notes.push_back(ReleaseNotes{release.version, a.date, release.notes.value_or("")});
  return a;
}

// Missing dates are written as null, so the keys are the same for every entry.
Json Available::to_json() const {
  Json o = Json::object();
  o["version"] = version;
  o["date"] = date ? Json(*date) : Json(nullptr);
  Json list = Json::array();
  for (const auto& n : notes) {
    Json e = Json::object();
    e["version"] = n.version;
    e["date"] = n.date ? Json(*n.date) : Json(nullptr);
    e["notes"] = n.notes;
    list.push_back(std::move(e));
  }
  o["notes"] = std::move(list);
  return o;
}

}  // namespace updater
