// Reading pasted account text into candidate password-list entries.
//
// People keep accounts in free text: a Markdown table, a list, lines that
// pair labels such as 账号 / 密码 with values, or one line per account with
// site, user name and password side by side. parse_text turns such text into
// candidate accounts for the user to review, plus the source lines that went
// into no account, so nothing is silently lost.
//
// Everything here is pure: no input or output, no lock, no error; every text,
// the empty one included, gives a ParsedList. Texts are UTF-8; positions are
// byte offsets and every cut falls between two characters. "White space" is
// the Unicode White_Space class and case mapping is the full Unicode
// lower-case mapping of the root locale, never the process locale.
//
// Passwords, and the recorded source lines that may hold them, live in
// buffers wiped when released. The parser's own scratch values are views
// into the caller's text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/core/password_list.hpp>

namespace zq::password_list {

// One candidate account. Every field starts empty.
struct ParsedEntry {
  std::string title;     // site, service, device
  std::string username;  // login name, e-mail address or phone number
  SecretText password;   // as written in the text
  std::string url;
  std::string notes;     // several values joined by a line feed

  friend bool operator==(const ParsedEntry&, const ParsedEntry&) = default;
};

// The result of a parse: the accounts in the order they were completed, and
// the trimmed source lines that went into no account, in source order.
struct ParsedList {
  std::vector<ParsedEntry> entries;
  std::vector<SecretText> skipped;
};

// JSON forms for the front end: {"title", "username", "password", "url",
// "notes"} and {"entries": [...], "skipped": [...]}, members in this order.
nlohmann::ordered_json to_json(const ParsedEntry& entry);
nlohmann::ordered_json to_json(const ParsedList& list);

// A text field of ParsedEntry.
enum class Field { Title, Username, Password, Url, Notes };

// Parses a whole text: lines are cut at each line feed (a carriage return
// right before it goes with it); a text ending in a line feed has no empty
// last line.
ParsedList parse_text(std::string_view text);

// The state of one parse. Lines are fed one at a time; finish() completes the
// account under assembly (or drops it, recording its lines as skipped).
struct Parser {
  std::vector<ParsedEntry> entries;          // completed accounts
  std::vector<SecretText> skipped;           // lines that went into no account
  ParsedEntry current;                       // the account being assembled
  std::vector<SecretText> current_lines;     // title and key-value lines of `current`
  std::optional<std::vector<Field>> header;  // columns of the last header row
  bool filled = false;  // `current` got a value other than its title

  void line(std::string_view line);
  void finish();
};

// Strips Markdown-style decoration: surrounding white space, leading "#"s, one
// list or task marker, a short ordinal ("1. ", "2) ", "3、", "4）") and one
// enclosing pair of "**", "【】" or "[]". The result is a part of `text`.
std::string_view strip_decoration(std::string_view text);

// The cells of a row, as views into the row. `spaced` is true only when the
// row was split at single spaces.
struct Cells {
  std::vector<std::string_view> cells;
  bool spaced = false;
};

// Splits a row at "|", else at tabs, else at "," / "，", else at double
// spaces and U+3000, else at single spaces; the first separator present wins.
Cells split_cells(std::string_view text);

// The pieces trimmed, empty ones left out, order kept.
std::vector<std::string_view> dense(std::span<const std::string_view> pieces);

// The field a label names (English or Chinese, any case, surrounding white
// space ignored), or nullopt. Only whole labels match: "password1" is none.
std::optional<Field> label(std::string_view text);

// Sets a field to the trimmed value; notes are appended on a new line when
// the entry already has notes.
void set_field(ParsedEntry& entry, Field field, std::string_view value);

// True for texts starting with "http://", "https://" or "www." (any case), or
// whose part before the first ":" or "/" is four dot-separated runs of one to
// three ASCII digits. A bare dotted name such as "a.b" is no address.
bool looks_like_url(std::string_view text);

// The entry of a "Title: user / password"-style line (s already stripped of
// decoration), or nullopt when the line does not have that shape.
std::optional<ParsedEntry> entry_from_title_colon(std::string_view s);

}  // namespace zq::password_list
