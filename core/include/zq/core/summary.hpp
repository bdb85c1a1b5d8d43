#pragma once
// Item summaries: the decrypted list row of every item, kept in memory while
// the vault is unlocked and used for listing and search.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/core/item.hpp>
#include <zq/core/password_list.hpp>

namespace zq::vault {

struct FileSummary {
  std::string mime;                     // body `mime`, else ""
  std::uint64_t size = 0;               // body `size` (unsigned integer), else 0
  std::string category = "other";       // body `category`, else "other"
  bool sensitive = false;               // body `sensitive`, else false
  std::optional<std::uint64_t> width;   // body `width` (unsigned integer), else none
  std::optional<std::uint64_t> height;  // body `height` (unsigned integer), else none
  bool has_thumb = false;               // body `thumb` is an object
  bool has_preview = false;             // body `preview` is an object

  friend bool operator==(const FileSummary&, const FileSummary&) = default;
};

struct NoteSummary {
  std::string format = "plain";  // body `format`, else "plain"
  // For password-list notes: one per account of `entries`; else empty.
  std::vector<password_list::AccountSummary> accounts;
};

struct ItemSummary {
  std::string id;
  ItemType type = ItemType::Note;
  std::string title;
  std::string subtitle;
  std::optional<std::string> provider;
  std::optional<std::string> expires_at;
  std::vector<std::string> tags;
  std::optional<std::string> group_id;
  std::optional<FileSummary> file;  // type `file` only
  std::optional<NoteSummary> note;  // type `note` only
  std::int64_t updated_at = 0;
  bool deleted = false;

  // Derives the summary of an item; missing or mistyped body members take
  // their defaults. Never fails. API keys appear only masked.
  static ItemSummary from_item(const Item& item);

  // The lower-cased text a search matches against: title, subtitle,
  // provider, tags and, for notes, every account's title, username and host,
  // separated by spaces.
  std::string haystack() const;
};

// The masked form of a secret: a recognised key prefix (if it leaves enough
// hidden), "••••" and the last four characters; "••••" alone for short
// secrets. Never reveals the whole secret or most of it.
std::string mask_secret(std::string_view secret);

// JSON form: keys id, type, title, subtitle, provider, expires_at, tags,
// group_id, [file], [note], updated_at, deleted in this order; `file` and
// `note` only when present, other absent values as null.
nlohmann::ordered_json to_json(const ItemSummary& summary);
nlohmann::ordered_json to_json(const FileSummary& file);
nlohmann::ordered_json to_json(const NoteSummary& note);

}  // namespace zq::vault

namespace zq::vault {

// The JSON text of a list of summaries, byte for byte what dumping an array
// of `to_json` values gives (compact, UTF-8 kept as is), written straight
// into one string. Lists of thousands of rows are answered on every search
// keystroke; building a JSON tree per row first costs several times more.
// Ill-formed UTF-8 (which no parsed body can hold) becomes U+FFFD.
std::string to_json_text(const std::vector<ItemSummary>& summaries);

}  // namespace zq::vault
