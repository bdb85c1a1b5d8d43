/*
 * Parses an absolute URL into its parts and writes them back in one normalised form. parse() turns
 * the input into code points and runs a state machine over them, in which each state fills one
 * part of the Url and names the next state. Host text goes through parse_host(), which chooses
 * between IPv6, opaque host, domain and IPv4. A failure at any step discards the partly filled
 * Url. Url::href() expects parts already encoded as parse() leaves them and adds only the
 * delimiters.
 */
#include <zq/core/url.hpp>

#include <array>
#include <unicode/uidna.h>

namespace zq::core::url {

namespace {

using Cps = std::u32string;
// Lies above U+10FFFF, so no decoded code point can equal it. Reading past the end gives this
// value, which lets the parsers treat the end of input as one more character.
constexpr char32_t kEof = 0xFFFFFFFF;

// --- code points and bytes ---------------------------------------------------

// UTF-8 to code points; an ill-formed sequence gives one U+FFFD per
// maximal bad subpart, as a browser's decoder does.
Cps decode(std::string_view s) {
  Cps out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // need is the number of continuation bytes, and lo and hi bound the next one. For E2 82 AC, cp
    // goes from 2 to 0x82 to 0x20AC.
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F;
      // The narrowed second byte rules out overlong forms (after E0 and F0), surrogates (after ED)
      // and values above U+10FFFF (after F4).
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= s.size()) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < lo || c > hi) {
        ok = false;
        break;
      }
      // The narrowed range holds for the second byte alone; later ones may be anything from 80 to
      // BF.
      lo = 0x80, hi = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The byte that broke the sequence is not consumed, since it may start a character itself: E2
    // 82 41 gives U+FFFD and then "A".
    if (!ok) {
      out.push_back(0xFFFD);
      i = j;  // the bytes taken so far make one bad subpart
      continue;
    }
    out.push_back(cp);
    i = j;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(const Cps& cps) {
  std::string out;
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
// Callers check is_hex() first; other characters would give a meaningless number.
int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(lower(c) - 'a' + 10);
}

// --- percent-encoding -----------------------------------------------------------

enum class Set { c0, fragment, query, special_query, path, userinfo };

// Tells whether a byte must be written as %XX. Controls, DEL and non-ASCII bytes are in every set,
// so the sets differ only in which printable ASCII characters they add.
bool in_set(unsigned char b, Set set) {
  if (b < 0x20 || b > 0x7E) return true;
  auto any = [b](std::string_view chars) { return chars.find(static_cast<char>(b)) != std::string_view::npos; };
  switch (set) {
    case Set::c0: return false;
    case Set::fragment: return any(" \"<>`");
    case Set::query: return any(" \"#<>");
    case Set::special_query: return any(" \"#<>'");
    case Set::path: return any(" \"#<>?`{}");
    case Set::userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// Works on the UTF-8 bytes of c, so U+00E9 becomes "%C3%A9". "%" is in none of the sets, which
// means an escape already in the input, such as "%20", passes through instead of being escaped
// twice.
void percent_encode(std::string& out, char32_t c, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    if (in_set(b, set)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it stays as it is: "%41%4" gives "A%4". The result is raw
    // bytes and need not be valid UTF-8.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(static_cast<unsigned char>(s[i + 1])) && is_hex(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(s[i + 2]))));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// --- hosts ----------------------------------------------------------------------

bool forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|': return true;
    default: return false;
  }
}

bool forbidden_domain(char32_t c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// An IPv4 part as a number; nothing when it is not one. Values beyond 2^32
// saturate (they fail later all the same).
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // The prefix picks the radix: "0x1F" is 31, "017" is 15, and "08" is refused because 8 is no
  // octal digit. A single "0" stays decimal, and a bare "0x" has no digits left and counts as 0.
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    v = v * radix + d;
    // The cap keeps the next multiplication far from overflowing 64 bits, yet stays above 2^32,
    // the largest limit parse_ipv4() compares with, so an oversized part still fails there.
    if (v > (std::uint64_t{1} << 40)) v = std::uint64_t{1} << 40;
  }
  return v;
}

// Returns at least one part, which callers rely on when they use back(). A trailing dot gives an
// empty last part: "1.2." splits into "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Decides whether a host has to be an IPv4 address. parse_host() does not fall back to a domain
// after this, so "example.1" is refused while "1.example" stays a name. One trailing dot is
// ignored.
bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Tested apart from ipv4_number(), which refuses "09" as octal; without this "a.09" would pass
  // as a domain name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> n;
  for (auto p : parts) {
    auto v = ipv4_number(p);
    if (!v) return std::nullopt;
    n.push_back(*v);
  }
  for (std::size_t i = 0; i + 1 < n.size(); ++i)
    if (n[i] > 255) return std::nullopt;
  // The last part fills all the bytes that the earlier ones leave. "127.1" has two parts, so its
  // last may go up to 2^24 - 1, and the sum 127 * 2^24 + 1 is written as 127.0.0.1.
  if (n.back() >= (std::uint64_t{1} << (8 * (5 - n.size())))) return std::nullopt;
  std::uint64_t addr = n.back();
  for (std::size_t i = 0; i + 1 < n.size(); ++i) addr += n[i] << (8 * (3 - i));
  return std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 255) + "." +
         std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

// Takes the text between the brackets and returns the address with brackets in its shortest form.
// piece is the index of the next 16-bit group to fill, and compress is the index just after the
// "::", or -1 while none was seen.
std::optional<std::string> parse_ipv6(const Cps& in) {
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" takes up one group itself, so it stands for at least one zero group.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave open how many zero groups each one stands for.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != kEof && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p, ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number of a dotted tail, so go back and
      // read them again as decimal.
      p -= length;
      // The dotted tail fills two groups, so at least two must still be free.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          // -1 means no digit yet. A further digit after 0 would be a leading zero, which is
          // refused, so "0" passes and "01" does not.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share one group: 192 and then 168 give 192 * 256 + 168, which is 0xC0A8.
        // piece moves on after the second and the fourth.
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      // The tail runs to the end of the input and its groups are already stored, so leave before
      // the hex value read earlier is stored as well.
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon may not end the address. In "1::" the second colon is still ahead here, and
      // the next round takes it as the "::".
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the groups after the "::" to the end, last one first, leaving zeros in between. For
    // "1::2" the 2 was stored at index 2, just after the gap; one swap puts it at index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // best_len starts at 1, so a lone zero group is never shortened, and the strict comparison
    // keeps the first of two equally long runs.
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // The group before has already written its own colon, so one more completes the "::"; at
      // index 0 nothing has been written and both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    unsigned v = a[i];
    do {
      h.insert(h.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// UTS #46 ToASCII with the Standard's options (beStrict false): hyphen
// placement and DNS lengths are not checked, bidi and joiner rules are.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (unsigned char c : domain)
    if (c >= 0x80) plain = false;
  if (plain) {
    std::string low = domain;
    for (char& c : low) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
    bool punycode = false;
    for (auto label : split_dots(low))
      if (label.starts_with("xn--")) punycode = true;
    // ASCII names need no more than lower-casing. A label with "xn--" goes on to ICU, which checks
    // its Punycode; lower-casing first catches "XN--" too.
    if (!punycode) return low;
  }
  UErrorCode err = U_ZERO_ERROR;
  // Opened on first use and kept for later calls; C++ runs this initialisation once even when
  // several threads arrive together. If opening fails the null stays, and later domains that get
  // this far are refused.
  static UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                           UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                       &err);
  if (idna == nullptr) return std::nullopt;
  err = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string out(domain.size() * 4 + 64, '\0');
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<std::size_t>(n) + 1, '\0');
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports problems with the name in info.errors while err still shows success, so both have
  // to be checked.
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  // Mapping can remove everything: a domain of just a soft hyphen (U+00AD) ends up empty.
  if (out.empty()) return std::nullopt;
  return out;
}

// Brackets are tested first, so IPv6 works for every scheme. An opaque host, used for schemes that
// are not special, is only percent-encoded and keeps its case; a domain is decoded, mapped and
// lower-cased.
std::optional<std::string> parse_host(const Cps& in, bool opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    return parse_ipv6(Cps(in.begin() + 1, in.end() - 1));
  }
  if (opaque) {
    std::string out;
    for (char32_t c : in) {
      if (forbidden_host(c)) return std::nullopt;
      percent_encode(out, c, Set::c0);
    }
    return out;
  }
  // Percent-decoding works on bytes, hence the encode before it. Its output may be ill-formed, so
  // another decode and encode replaces bad sequences with U+FFFD and hands valid UTF-8 on.
  const std::string domain = encode(decode(percent_decode(encode(in))));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Checked on the final form because decoding can bring in delimiters: "a%2Fb" has become "a/b"
  // by now and is refused.
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- the parser -------------------------------------------------------------------

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// With normalised false the older "C|" spelling counts as well; the path state rewrites it to
// "C:".
bool drive_letter(const Cps& s, bool normalised) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalised && s[1] == '|'));
}

bool drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

// The escaped spellings count because percent_encode() leaves an existing "%2e" alone.
bool single_dot(const std::string& s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(const std::string& s) {
  std::string l = s;
  for (char& c : l) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class St {
  scheme_start, scheme, special_authority_slashes, special_authority_ignore_slashes, path_or_authority, authority,
  host, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment
};

}  // namespace

bool Url::special() const noexcept { return is_special(scheme); }

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    out += *opaque_path;
  } else {
    // Without a host, an empty first segment would print "//" and be read back as the start of an
    // authority. Scheme "x" with segments "" and "a" is written "x:/.//a", and parse() drops the
    // "." again.
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& seg : path) out += "/" + seg;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view input) {
  Cps raw = decode(input);
  // Leading and trailing C0 controls and spaces go, and every tab and
  // newline anywhere.
  std::size_t b = 0, e = raw.size();
  while (b < e && raw[b] <= 0x20) ++b;
  while (e > b && raw[e - 1] <= 0x20) --e;
  Cps in;
  for (std::size_t i = b; i < e; ++i)
    if (raw[i] != 0x09 && raw[i] != 0x0A && raw[i] != 0x0D) in.push_back(raw[i]);

  Url url;
  St state = St::scheme_start;
  Cps buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  auto at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
  auto shorten = [&] {
    if (url.scheme == "file" && url.path.size() == 1 && drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
  };

  // The pointer may step back by one (or over the authority's buffer) to
  // read a code point again; unsigned wrap-around makes that well defined.
  for (std::size_t p = 0; p <= in.size(); ++p) {
    // The loop runs once more after the last character with kEof, which gives the current state
    // its chance to finish what it has buffered.
    const char32_t c = at(p);
    // Worked out anew each round because url.scheme is empty until the scheme state ends. A
    // backslash counts as a slash only for special schemes.
    const bool special = is_special(url.scheme);
    const bool slash = c == '/' || (special && c == '\\');
    switch (state) {
      case St::scheme_start:
        if (!is_alpha(c)) return std::nullopt;  // no scheme and no base
        buffer.push_back(lower(c));
        state = St::scheme;
        break;
      case St::scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(lower(c));
        } else if (c == ':') {
          url.scheme = encode(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = St::file;
          } else if (is_special(url.scheme)) {
            state = St::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = St::path_or_authority;
            ++p;
          } else {
            // No slash after the scheme, as in "mailto:a": the rest is one opaque string, without
            // segments or dot handling.
            url.opaque_path = "";
            state = St::opaque_path;
          }
        } else {
          return std::nullopt;
        }
        break;
      case St::special_authority_slashes:
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        state = St::special_authority_ignore_slashes;
        break;
      case St::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = St::authority;
          --p;
        }
        break;
      case St::path_or_authority:
        if (c == '/') {
          state = St::authority;
        } else {
          state = St::path;
          --p;
        }
        break;
      case St::authority:
        if (c == '@') {
          // The earlier "@" turns out to belong to the credentials, so it is put back in escaped
          // form: "a@b@h" gives user name "a%40b" and host "h".
          if (at_sign_seen) buffer.insert(buffer.begin(), {'%', '4', '0'});
          at_sign_seen = true;
          for (char32_t d : buffer) {
            // Only the first colon separates user name and password; later ones are encoded as
            // part of the password.
            if (d == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, d, Set::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= buffer.size() + 1;
          buffer.clear();
          state = St::host;
        } else {
          buffer.push_back(c);
        }
        break;
      case St::host:
        // Inside brackets a colon belongs to the IPv6 address and does not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = St::port;
        } else if (c == kEof || slash || c == '?' || c == '#') {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = St::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;
      case St::port:
        if (is_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || slash || c == '?' || c == '#') {
          // A colon with no digits after it is accepted and leaves the port unset.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Checked after each digit, so port cannot overflow however many digits follow.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = St::path_start;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case St::file:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = St::file_slash;
        } else {
          state = St::path;
          --p;
        }
        break;
      case St::file_slash:
        if (c == '/' || c == '\\') {
          state = St::file_host;
        } else {
          state = St::path;
          --p;
        }
        break;
      case St::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (drive_letter(buffer, false)) {
            state = St::path;  // the buffer becomes the first segment
          } else if (buffer.empty()) {
            url.host = "";
            state = St::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            url.host = *host == "localhost" ? "" : std::move(*host);
            buffer.clear();
            state = St::path_start;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case St::path_start:
        if (special) {
          state = St::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = St::query;
        } else if (c == '#') {
          url.fragment = "";
          state = St::fragment;
        } else if (c != kEof) {
          state = St::path;
          if (c != '/') --p;
        }
        break;
      case St::path:
        if (c == kEof || slash || c == '?' || c == '#') {
          std::string seg;
          for (char32_t d : buffer) percent_encode(seg, d, Set::path);
          if (double_dot(seg)) {
            shorten();
            // A ".." that ends the path leaves an empty last segment in place of the one it
            // removed: "/a/b/.." becomes "/a/". When a slash follows, the next segment takes that
            // place.
            if (!slash) url.path.emplace_back();
          } else if (single_dot(seg) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(seg)) {
            // The index holds for seg too, because a letter, ":" and "|" are not escaped in a
            // path, so seg and buffer still match character for character.
            if (url.scheme == "file" && url.path.empty() && drive_letter(buffer, false)) seg[1] = ':';
            url.path.push_back(std::move(seg));
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = St::query;
          } else if (c == '#') {
            url.fragment = "";
            state = St::fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case St::opaque_path:
        if (c == '?') {
          url.query = "";
          state = St::query;
        } else if (c == '#') {
          url.fragment = "";
          state = St::fragment;
        } else if (c != kEof) {
          percent_encode(*url.opaque_path, c, Set::c0);
        }
        break;
      case St::query:
        if (c == '#' || c == kEof) {
          // The special-scheme set also escapes the single quote: "?a'b" becomes "?a%27b" under
          // http and stays unchanged under other schemes.
          for (char32_t d : buffer) percent_encode(*url.query, d, special ? Set::special_query : Set::query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = St::fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case St::fragment:
        // Only the end of input ends a fragment; a further "#" is kept as it is.
        if (c != kEof) percent_encode(*url.fragment, c, Set::fragment);
        break;
    }
  }
  return url;
}

}  // namespace zq::core::url
