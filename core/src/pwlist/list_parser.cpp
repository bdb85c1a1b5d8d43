#include <zq/core/list_parser.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <unicode/utf8.h>

#include <zq/core/secret_bytes.hpp>
#include <zq/core/text_case.hpp>
#include <zq/core/unicode.hpp>

#include "text.hpp"

namespace zq::password_list {

using detail::trim;
using sv = std::string_view;

namespace {

constexpr std::size_t npos = sv::npos;
constexpr UChar32 kFullColon = 0xFF1A;  // ：
constexpr UChar32 kFullComma = 0xFF0C;  // ，
constexpr UChar32 kFullSemi = 0xFF1B;   // ；

// The character at byte `i`, advancing `i` past it. Ill-formed bytes give a
// negative value and advance by at least one byte. Decoding works on a window
// of at most four bytes, so positions need not fit ICU's 32-bit indices.
UChar32 next_char(sv s, std::size_t& i) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data() + i);
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(4, s.size() - i));
  std::int32_t k = 0;
  UChar32 c;
  U8_NEXT(p, k, n, c);
  i += static_cast<std::size_t>(k);
  return c;
}

bool white(UChar32 c) { return c >= 0 && zq::core::is_white_space(static_cast<char32_t>(c)); }

sv trim_start(sv s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (!white(next_char(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

// Removes, as often as they occur, any of `tails` from the end of `s`.
sv strip_tail(sv s, std::span<const sv> tails) {
  for (bool again = true; again;) {
    again = false;
    for (sv t : tails) {
      if (s.ends_with(t)) {
        s.remove_suffix(t.size());
        again = true;
      }
    }
  }
  return s;
}

constexpr std::array<sv, 6> kPrefixTail{",", "/", ";", "|", "，", "；"};
constexpr std::array<sv, 5> kValueTail{",", ";", "|", "，", "；"};  // a trailing "/" stays

// Splits at every occurrence of any of `seps`, scanning once from the left.
std::vector<sv> split_at(sv s, std::span<const sv> seps) {
  std::vector<sv> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    for (sv sep : seps) {
      if (s.substr(i).starts_with(sep)) {
        len = sep.size();
        break;
      }
    }
    if (len == 0) {
      ++i;
      continue;
    }
    pieces.push_back(s.substr(start, i - start));
    i += len;
    start = i;
  }
  pieces.push_back(s.substr(start));
  return pieces;
}

std::vector<sv> trimmed(std::vector<sv> pieces) {
  for (sv& p : pieces) p = trim(p);
  return pieces;
}

std::vector<sv> filled_cells(const std::vector<sv>& cells) {
  std::vector<sv> out;
  for (sv c : cells)
    if (!c.empty()) out.push_back(c);
  return out;
}

template <class Out>
void join_into(Out& out, std::span<const sv> parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sv(" "));
    out.append(parts[i]);
  }
}

// Position and byte length of the first ":" or "：" at or after `from`.
std::pair<std::size_t, std::size_t> first_colon(sv s, std::size_t from = 0) {
  const std::size_t a = s.find(':', from);
  const std::size_t b = s.find("：", from);
  if (a < b) return {a, 1};
  if (b != npos) return {b, sv("：").size()};
  return {npos, 0};
}

// Takes the first cell that looks like an address out of `cells` into `url`.
void take_url(std::vector<sv>& cells, ParsedEntry& entry) {
  auto it = std::find_if(cells.begin(), cells.end(), [](sv c) { return looks_like_url(c); });
  if (it == cells.end()) return;
  entry.url.assign(*it);
  cells.erase(it);
}

bool ascii_iprefix(sv s, sv lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct LabelEntry {
  sv text;
  Field field;
};

constexpr LabelEntry kLabels[] = {
    {"name", Field::Title},        {"site", Field::Title},       {"title", Field::Title},
    {"service", Field::Title},     {"名称", Field::Title},       {"名字", Field::Title},
    {"站点", Field::Title},        {"服务", Field::Title},       {"平台", Field::Title},
    {"设备", Field::Title},        {"网站名", Field::Title},     {"id", Field::Username},
    {"user", Field::Username},     {"login", Field::Username},   {"email", Field::Username},
    {"e-mail", Field::Username},   {"account", Field::Username}, {"username", Field::Username},
    {"user name", Field::Username}, {"账号", Field::Username},   {"帐号", Field::Username},
    {"账户", Field::Username},     {"帐户", Field::Username},    {"用户", Field::Username},
    {"邮箱", Field::Username},     {"手机", Field::Username},    {"用户名", Field::Username},
    {"登录名", Field::Username},   {"手机号", Field::Username},  {"登录账号", Field::Username},
    {"pwd", Field::Password},      {"pass", Field::Password},    {"passwd", Field::Password},
    {"password", Field::Password}, {"密码", Field::Password},    {"口令", Field::Password},
    {"密钥", Field::Password},     {"登录密码", Field::Password}, {"ip", Field::Url},
    {"url", Field::Url},           {"web", Field::Url},          {"link", Field::Url},
    {"host", Field::Url},          {"website", Field::Url},      {"网址", Field::Url},
    {"地址", Field::Url},          {"链接", Field::Url},         {"域名", Field::Url},
    {"note", Field::Notes},        {"notes", Field::Notes},      {"remark", Field::Notes},
    {"comment", Field::Notes},     {"备注", Field::Notes},       {"说明", Field::Notes},
    {"注释", Field::Notes},
};

// Lower-casing shrinks a character at most threefold (U+212A KELVIN SIGN,
// three bytes, becomes "k"), and the longest label has 12 bytes; anything
// longer cannot be a label and is not copied at all.
constexpr std::size_t kMaxLabelInput = 3 * 12;

// A label found by the scan of a key-value line.
struct LabelAt {
  std::size_t label_start;
  std::size_t value_start;  // just after the colon
  Field field;
};

bool ends_label(UChar32 c) {
  return white(c) || c == ',' || c == '/' || c == ';' || c == '|' || c == kFullComma ||
         c == kFullSemi;
}

// Every "label:" of the line whose label names a field. A label runs back
// from its colon to the nearest white space or , / ; | ， ； (earlier colons
// included), so one pass from the left finds them all.
std::vector<LabelAt> scan_labels(sv s) {
  std::vector<LabelAt> out;
  std::size_t word = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const UChar32 c = next_char(s, i);
    if (c == ':' || c == kFullColon) {
      if (auto f = label(s.substr(word, at - word))) out.push_back({word, i, *f});
    } else if (ends_label(c)) {
      word = i;
    }
  }
  return out;
}

bool has_value(const ParsedEntry& e, Field f) {
  switch (f) {
    case Field::Title: return !e.title.empty();
    case Field::Username: return !e.username.empty();
    case Field::Password: return !e.password.empty();
    case Field::Url: return !e.url.empty();
    case Field::Notes: return !e.notes.empty();
  }
  return false;
}

// The fields of a header row: every cell is a label and at least two of
// them name something other than the title.
std::optional<std::vector<Field>> header_fields(const std::vector<sv>& cells) {
  std::vector<Field> fields;
  std::size_t non_title = 0;
  for (sv c : cells) {
    auto f = label(c);
    if (!f) return std::nullopt;
    if (*f != Field::Title) ++non_title;
    fields.push_back(*f);
  }
  if (non_title < 2) return std::nullopt;
  return fields;
}

// A one-line entry stands alone: whatever was being assembled is completed
// first, and the entry itself is completed (or dropped) at once.
void complete_one_line(Parser& p, ParsedEntry entry) {
  p.finish();
  p.current = std::move(entry);
  p.filled = true;
  p.finish();
}

void key_value_line(Parser& p, sv s, sv raw, const std::vector<LabelAt>& labels) {
  sv prefix = trim(strip_tail(trim(s.substr(0, labels.front().label_start)), kPrefixTail));
  if (!prefix.empty()) {
    if (p.filled || !p.current.title.empty()) p.finish();
    p.current.title.assign(strip_decoration(prefix));
  }
  const bool names_password = std::any_of(labels.begin(), labels.end(), [](const LabelAt& l) {
    return l.field == Field::Password;
  });
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const std::size_t start = labels[k].value_start;
    const std::size_t end =
        std::max(start, k + 1 < labels.size() ? labels[k + 1].label_start : s.size());
    const sv value = trim(strip_tail(trim(s.substr(start, end - start)), kValueTail));
    const Field f = labels[k].field;
    // A field that repeats begins the next account.
    if (f != Field::Notes && p.filled && has_value(p.current, f)) p.finish();
    switch (f) {
      case Field::Title:
        p.current.title.assign(value);
        break;
      case Field::Username:
        if (std::size_t slash = value.find(" / "); !names_password && slash != npos) {
          p.current.username.assign(trim(value.substr(0, slash)));
          set_field(p.current, Field::Password, value.substr(slash + 3));
        } else {
          set_field(p.current, Field::Username, value);
        }
        p.filled = true;
        break;
      default:
        set_field(p.current, f, value);
        p.filled = true;
        break;
    }
  }
  p.current_lines.push_back(SecretText::from_string(raw));
}

// One account from the cells of a row: an address cell is taken out; the
// rest give title, user name, password and notes by position.
ParsedEntry cell_row(const Cells& split) {
  std::vector<sv> c = filled_cells(split.cells);
  ParsedEntry e;
  take_url(c, e);
  const std::size_t n = c.size();
  if (n == 0) return e;
  if (n < 3) {
    e.title.assign(c[0]);
    if (n == 2) e.password = SecretText::from_string(c[1]);
  } else if (split.spaced) {
    join_into(e.title, std::span<const sv>(c).first(n - 2));
    e.username.assign(c[n - 2]);
    e.password = SecretText::from_string(c[n - 1]);
  } else {
    e.title.assign(c[0]);
    e.username.assign(c[1]);
    e.password = SecretText::from_string(c[2]);
    join_into(e.notes, std::span<const sv>(c).subspan(3));
  }
  return e;
}

}  // namespace

nlohmann::ordered_json to_json(const ParsedEntry& entry) {
  nlohmann::ordered_json j;
  j["title"] = entry.title;
  j["username"] = entry.username;
  j["password"] = std::string(entry.password.view());
  j["url"] = entry.url;
  j["notes"] = entry.notes;
  return j;
}

nlohmann::ordered_json to_json(const ParsedList& list) {
  nlohmann::ordered_json j;
  j["entries"] = nlohmann::ordered_json::array();
  for (const ParsedEntry& e : list.entries) j["entries"].push_back(to_json(e));
  j["skipped"] = nlohmann::ordered_json::array();
  for (const SecretText& line : list.skipped) j["skipped"].push_back(std::string(line.view()));
  return j;
}

ParsedList parse_text(std::string_view text) {
  Parser p;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t nl = text.find('\n', start);
    sv line = text.substr(start, (nl == npos ? text.size() : nl) - start);
    if (nl != npos && line.ends_with('\r')) line.remove_suffix(1);
    p.line(line);
    if (nl == npos) break;
    start = nl + 1;
  }
  p.finish();
  return {std::move(p.entries), std::move(p.skipped)};
}

void Parser::line(std::string_view line) {
  const sv s = strip_decoration(line);
  const sv raw = trim(line);

  if (s.empty()) {  // blank line: ends the account and any table
    finish();
    header.reset();
    return;
  }
  if (s.find_first_not_of(" +-:=|") == npos) return;  // table rule

  const Cells split = split_cells(s);
  const auto filled_count = static_cast<std::size_t>(
      std::count_if(split.cells.begin(), split.cells.end(), [](sv c) { return !c.empty(); }));

  if (filled_count >= 2) {
    if (auto fields = header_fields(split.cells)) {
      finish();
      header = std::move(fields);
      return;
    }
    // A row split at single spaces only fits the header when the counts agree:
    // spaces inside a title would otherwise shift every column.
    if (header && !(split.spaced && split.cells.size() != header->size())) {
      ParsedEntry e;
      const std::size_t n = std::min(split.cells.size(), header->size());
      for (std::size_t i = 0; i < n; ++i) set_field(e, (*header)[i], split.cells[i]);
      complete_one_line(*this, std::move(e));
      return;
    }
  }

  if (const auto labels = scan_labels(s); !labels.empty()) {
    key_value_line(*this, s, raw, labels);
    return;
  }
  if (auto e = entry_from_title_colon(s)) {
    complete_one_line(*this, std::move(*e));
    return;
  }
  if (filled_count >= 2) {
    complete_one_line(*this, cell_row(split));
    return;
  }

  // A title line names the next account.
  if (filled || !current.title.empty()) finish();
  current.title.assign(s);
  current_lines.push_back(SecretText::from_string(raw));
}

void Parser::finish() {
  ParsedEntry e = std::exchange(current, ParsedEntry{});
  std::vector<SecretText> lines = std::exchange(current_lines, {});
  const bool was_filled = std::exchange(filled, false);
  if (was_filled && (!e.username.empty() || !e.password.empty())) {
    if (e.title.empty()) {
      std::string host = host_of(e.url);
      e.title = host.empty() ? e.username : std::move(host);
    }
    entries.push_back(std::move(e));
    return;
  }
  for (SecretText& l : lines) skipped.push_back(std::move(l));
}

std::string_view strip_decoration(std::string_view text) {
  sv t = trim(text);

  const std::size_t hashes = t.find_first_not_of('#');
  t = trim_start(hashes == npos ? sv{} : t.substr(hashes));

  static constexpr std::array<sv, 7> kMarkers{"- [ ] ", "- [x] ", "- ", "* ", "+ ", "• ", "· "};
  for (sv m : kMarkers) {
    if (t.starts_with(m)) {
      t = trim_start(t.substr(m.size()));
      break;
    }
  }

  std::size_t digits = 0;
  while (digits < t.size() && is_digit(t[digits])) ++digits;
  if (digits >= 1 && digits <= 3) {
    static constexpr std::array<sv, 4> kOrdinal{". ", ") ", "、", "）"};
    const sv rest = t.substr(digits);
    for (sv m : kOrdinal) {
      if (rest.starts_with(m)) {
        t = trim_start(rest.substr(m.size()));
        break;
      }
    }
  }

  static constexpr std::array<std::pair<sv, sv>, 3> kPairs{
      {{"**", "**"}, {"【", "】"}, {"[", "]"}}};
  for (const auto& [open, close] : kPairs) {
    if (t.size() >= open.size() + close.size() && t.starts_with(open) && t.ends_with(close))
      return trim(t.substr(open.size(), t.size() - open.size() - close.size()));
  }
  return t;
}

Cells split_cells(std::string_view text) {
  Cells out;
  if (text.find('|') != npos) {
    static constexpr std::array<sv, 1> kBar{"|"};
    out.cells = trimmed(split_at(text, kBar));
    if (!out.cells.empty() && out.cells.front().empty()) out.cells.erase(out.cells.begin());
    if (!out.cells.empty() && out.cells.back().empty()) out.cells.pop_back();
  } else if (text.find('\t') != npos) {
    static constexpr std::array<sv, 1> kTab{"\t"};
    out.cells = trimmed(split_at(text, kTab));
  } else if (text.find(',') != npos || text.find("，") != npos) {
    static constexpr std::array<sv, 2> kCommas{",", "，"};
    out.cells = trimmed(split_at(text, kCommas));
  } else if (text.find("  ") != npos || text.find("　") != npos) {
    // Splitting at double spaces first and then at U+3000 gives the same
    // pieces as splitting at both in one pass.
    static constexpr std::array<sv, 2> kWide{"  ", "　"};
    out.cells = dense(split_at(text, kWide));
  } else {
    static constexpr std::array<sv, 1> kSpace{" "};
    out.cells = dense(split_at(text, kSpace));
    out.spaced = true;
  }
  return out;
}

std::vector<std::string_view> dense(std::span<const std::string_view> pieces) {
  std::vector<sv> out;
  for (sv p : pieces) {
    p = trim(p);
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

std::optional<Field> label(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > kMaxLabelInput) return std::nullopt;
  // Cells that are not labels are often passwords: wipe the lower-cased copy.
  std::string lower = zq::core::to_lower(text);
  std::optional<Field> found;
  for (const LabelEntry& l : kLabels) {
    if (lower == l.text) {
      found = l.field;
      break;
    }
  }
  zq::core::secure_wipe(lower.data(), lower.size());
  return found;
}

void set_field(ParsedEntry& entry, Field field, std::string_view value) {
  value = trim(value);
  switch (field) {
    case Field::Title: entry.title.assign(value); break;
    case Field::Username: entry.username.assign(value); break;
    case Field::Password: entry.password = SecretText::from_string(value); break;
    case Field::Url: entry.url.assign(value); break;
    case Field::Notes:
      if (!entry.notes.empty()) entry.notes += '\n';
      entry.notes.append(value);
      break;
  }
}

bool looks_like_url(std::string_view text) {
  // The only characters that lower-case to ASCII are the ASCII capitals,
  // U+212A (to "k") and U+0130 (to "i" and a combining dot); none of them
  // can form "http", "www", a digit, ".", ":" or "/". Folding ASCII
  // letters in place therefore gives the full mapping's answer without
  // copying a text that may hold a password.
  if (ascii_iprefix(text, "http://") || ascii_iprefix(text, "https://") ||
      ascii_iprefix(text, "www."))
    return true;
  const sv head = text.substr(0, text.find_first_of(":/"));
  std::size_t pieces = 0;
  std::size_t run = 0;
  for (char c : head) {
    if (c == '.') {
      if (run == 0 || ++pieces == 4) return false;
      run = 0;
    } else if (!is_digit(c) || ++run > 3) {
      return false;
    }
  }
  return run > 0 && pieces == 3;
}

std::optional<ParsedEntry> entry_from_title_colon(std::string_view s) {
  const auto [colon, colon_len] = first_colon(s);
  if (colon == npos) return std::nullopt;
  if (colon_len == 1) {  // an ASCII colon must be followed by white space
    std::size_t after = colon + 1;
    if (after >= s.size() || !white(next_char(s, after))) return std::nullopt;
  }
  const sv before = s.substr(0, colon);
  if (trim(before).empty() || before.find_first_of("\t|") != npos) return std::nullopt;
  if (looks_like_url(s)) return std::nullopt;
  const sv title = strip_decoration(before);
  if (title.empty()) return std::nullopt;
  const sv rest = trim(s.substr(colon + colon_len));
  if (rest.empty()) return std::nullopt;

  ParsedEntry e;
  e.title.assign(title);
  if (const std::size_t sep = rest.find(" / "); sep != npos) {
    e.username.assign(trim(rest.substr(0, sep)));
    e.password = SecretText::from_string(trim(rest.substr(sep + 3)));
  } else if (std::count(rest.begin(), rest.end(), '/') == 1 && !looks_like_url(rest)) {
    const std::size_t slash = rest.find('/');
    e.username.assign(trim(rest.substr(0, slash)));
    e.password = SecretText::from_string(trim(rest.substr(slash + 1)));
  } else {
    std::vector<sv> cells = filled_cells(split_cells(rest).cells);
    take_url(cells, e);
    if (cells.size() == 1) {
      e.password = SecretText::from_string(cells[0]);
    } else if (cells.size() >= 2) {
      e.username.assign(cells[0]);
      join_into(e.password, std::span<const sv>(cells).subspan(1));
    }
  }
  return e;
}

}  // namespace zq::password_list
