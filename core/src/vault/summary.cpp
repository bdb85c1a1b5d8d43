// Item summaries, masking of API keys and the search text.
#include "zq/core/summary.hpp"

#include "zq/core/providers.hpp"
#include "zq/core/text_case.hpp"

namespace zq::vault {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kBullets = "••••";
// A mask must keep at least this many characters of the secret hidden; a
// prefix that would leave fewer is dropped.
constexpr std::size_t kMinHidden = 8;

// The pointer refers into body and is valid only while body lives unchanged. Null means that the
// member is absent or that body is not an object; a JSON null member still gives a pointer.
const Json* member(const Json& body, const char* name) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(name);
  return it == body.end() ? nullptr : &*it;
}

// A member of another type counts as absent, so a malformed body yields no value instead of a JSON
// type exception.
std::optional<std::string> str(const Json& body, const char* name) {
  const Json* v = member(body, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string str_or_empty(const Json& body, const char* name) { return str(body, name).value_or(std::string()); }

// A number written without fraction, exponent or minus sign that fits 64 bits.
std::optional<std::uint64_t> unsigned_int(const Json& body, const char* name) {
  const Json* v = member(body, name);
  if (!v) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so 5 is taken here, while -1 and 1.5 end
  // up as nullopt.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // Bodies built in code hold non-negative integers as signed values.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

bool is_object_member(const Json& body, const char* name) {
  const Json* v = member(body, name);
  return v && v->is_object();
}

// The body member that holds the title differs by type; types not named here use "name".
const char* title_member(ItemType type) {
  switch (type) {
    case ItemType::File: return "filename";
    case ItemType::Note: return "title";
    case ItemType::RepoSecret: return "path";
    default: return "name";
  }
}

// The longest catalogue prefix the secret starts with (first one among
// equally long ones), else "sk-" when it starts with that, else "".
std::string_view key_prefix(std::string_view secret) {
  std::string_view best;
  auto consider = [&](std::string_view p) {
    // The strict size comparison lets the first of equally long prefixes win. The view refers to
    // the catalogue's text, not to the secret.
    if (!p.empty() && secret.starts_with(p) && p.size() > best.size()) best = p;
  };
  for (const auto& provider : providers::PROVIDERS) {
    for (auto p : provider.prefixes) consider(p);
    for (const auto& variant : provider.variants)
      for (auto p : variant.prefixes) consider(p);
  }
  // A fallback for when no catalogue entry matched, so it never replaces a longer prefix.
  if (best.empty() && secret.starts_with("sk-")) best = "sk-";
  return best;
}

// Spaces keep the fields apart. Search terms contain no white space, so a term cannot match across
// the end of one field and the start of the next.
void append_raw_haystack(const ItemSummary& s, std::string& out) {
  out.append(s.title).push_back(' ');
  out.append(s.subtitle).push_back(' ');
  if (s.provider) out.append(*s.provider);
  for (const auto& tag : s.tags) out.append(" ").append(tag);
  if (s.note)
    for (const auto& a : s.note->accounts) {
      out.append(" ").append(a.title);
      out.append(" ").append(a.username);
      out.append(" ").append(a.host);
    }
}

}  // namespace

// Shows a known prefix, four bullets and the last four characters. With the prefix "sk-", a
// 15-character secret keeps it, as 3 + 4 + 8 = 15; at 14 characters the prefix is dropped and just
// the ending shows. Lengths are counted in characters, not bytes.
std::string mask_secret(std::string_view secret) {
  const std::size_t chars = core::count_chars(secret);
  // Twelve is the four shown plus the kMinHidden hidden. Anything shorter, an empty or missing key
  // included, becomes bullets alone.
  if (chars < 12) return std::string(kBullets);
  std::string_view prefix = key_prefix(secret);
  // A long catalogue prefix on a short key would show most of the key: keep
  // at least kMinHidden characters hidden, else show no prefix at all.
  if (core::count_chars(prefix) + 4 + kMinHidden > chars) prefix = {};
  std::string out(prefix);
  // The number of bullets is fixed, so the mask does not reveal how many characters are hidden.
  out.append(kBullets);
  out.append(core::last_chars(secret, 4));
  return out;
}

// Members read here that are missing or of the wrong type leave an empty or default value, so an
// item with a damaged body still gets a summary and stays visible in listings.
ItemSummary ItemSummary::from_item(const Item& item) {
  const Json& body = item.data;
  ItemSummary s;
  s.id = item.id;
  s.type = item.type;
  s.updated_at = item.updated_at;
  s.deleted = item.deleted;
  s.title = str_or_empty(body, title_member(item.type));

  switch (item.type) {
    // The summary carries the masked key, never the full one, and so do the search text and JSON
    // built from it.
    case ItemType::ApiKey: s.subtitle = mask_secret(str_or_empty(body, "key")); break;
    case ItemType::SshKey: {
      const std::string alg = str_or_empty(body, "algorithm");
      const std::string fp = str_or_empty(body, "fingerprint");
      s.subtitle = alg;
      // The separator appears only between two non-empty parts, so a key with just a fingerprint
      // does not start with a dot.
      if (!alg.empty() && !fp.empty()) s.subtitle += " · ";
      s.subtitle += fp;
      break;
    }
    case ItemType::GpgKey: s.subtitle = str_or_empty(body, "fingerprint"); break;
    case ItemType::GitRepo: s.subtitle = str_or_empty(body, "url"); break;
    case ItemType::AiSubscription: s.subtitle = str_or_empty(body, "plan"); break;
    case ItemType::File: s.subtitle = str_or_empty(body, "mime"); break;
    case ItemType::Group: s.subtitle = str_or_empty(body, "kind"); break;
    case ItemType::Note:
    case ItemType::RepoSecret: break;  // note subtitle below; secret files have none
  }

  s.provider = str(body, "provider");
  s.expires_at = str(body, "expires_at");
  s.group_id = str(body, "group_id");
  if (const Json* tags = member(body, "tags"); tags && tags->is_array())
    for (const auto& t : *tags)
      if (t.is_string()) s.tags.push_back(t.get<std::string>());

  if (item.type == ItemType::Note) {
    NoteSummary note;
    if (auto f = str(body, "format")) note.format = *f;
    const Json* entries = member(body, "entries");
    // Accounts are extracted for the password_list format alone; a note in another format keeps an
    // empty list, and its subtitle is computed from that.
    if (note.format == "password_list" && entries && entries->is_array())
      note.accounts = password_list::accounts(body);
    // Must come before the move below, which empties note.
    s.subtitle = password_list::subtitle(note.accounts);
    s.note = std::move(note);
  }
  if (item.type == ItemType::File) {
    FileSummary f;
    f.mime = str_or_empty(body, "mime");
    // An unusable size becomes 0, whereas width and height stay unset, so that an unknown
    // dimension can be told from a real one.
    f.size = unsigned_int(body, "size").value_or(0);
    if (auto c = str(body, "category")) f.category = *c;
    // Only a JSON boolean overrides the default; a string such as "true" is ignored.
    if (const Json* v = member(body, "sensitive"); v && v->is_boolean()) f.sensitive = v->get<bool>();
    f.width = unsigned_int(body, "width");
    f.height = unsigned_int(body, "height");
    f.has_thumb = is_object_member(body, "thumb");
    f.has_preview = is_object_member(body, "preview");
    s.file = std::move(f);
  }
  return s;
}

// Lower-cased to pair with Vault::search, which lowers its terms the same way. The subtitle is
// part of it, so an API key can be found by its last four characters when the mask shows them, but
// not by its hidden middle.
std::string ItemSummary::haystack() const {
  std::string raw;
  append_raw_haystack(*this, raw);
  return core::to_lower(raw);
}

// ordered_json writes members in the order they are assigned, so reordering these lines changes
// the output. Unknown dimensions are written as null rather than left out.
nlohmann::ordered_json to_json(const FileSummary& f) {
  nlohmann::ordered_json j;
  j["mime"] = f.mime;
  j["size"] = f.size;
  j["category"] = f.category;
  j["sensitive"] = f.sensitive;
  j["width"] = f.width ? nlohmann::ordered_json(*f.width) : nlohmann::ordered_json(nullptr);
  j["height"] = f.height ? nlohmann::ordered_json(*f.height) : nlohmann::ordered_json(nullptr);
  j["has_thumb"] = f.has_thumb;
  j["has_preview"] = f.has_preview;
  return j;
}

nlohmann::ordered_json to_json(const NoteSummary& n) {
  nlohmann::ordered_json j;
  j["format"] = n.format;
  auto accounts = nlohmann::ordered_json::array();
  for (const auto& a : n.accounts) accounts.push_back(password_list::to_json(a));
  j["accounts"] = std::move(accounts);
  return j;
}

// Absent strings are written as null, so their keys are present for every item, while "file" and
// "note" are left out unless the summary has that part. Readers must handle both forms.
nlohmann::ordered_json to_json(const ItemSummary& s) {
  auto opt = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["id"] = s.id;
  j["type"] = item_type_name(s.type);
  j["title"] = s.title;
  j["subtitle"] = s.subtitle;
  j["provider"] = opt(s.provider);
  j["expires_at"] = opt(s.expires_at);
  j["tags"] = s.tags;
  j["group_id"] = opt(s.group_id);
  if (s.file) j["file"] = to_json(*s.file);
  if (s.note) j["note"] = to_json(*s.note);
  j["updated_at"] = s.updated_at;
  j["deleted"] = s.deleted;
  return j;
}

}  // namespace zq::vault
