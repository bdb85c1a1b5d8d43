// Accelerator texts: parsing, the canonical form and the typing keys.

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <zq/app/shortcuts.hpp>

namespace zq::app::shortcuts {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char holds for bytes of non-ASCII text.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Names are in lower case because modifier lowers its input before comparing. Several spellings
// share one bit, so Ctrl and CommandOrControl give equal Accel values.
constexpr std::array<std::pair<std::string_view, unsigned>, 13> kModifierNames{{
    {"commandorcontrol", kCtrl}, {"cmdorctrl", kCtrl}, {"commandorctrl", kCtrl}, {"cmdorcontrol", kCtrl},
    {"control", kCtrl}, {"ctrl", kCtrl},
    {"super", kSuper}, {"command", kSuper}, {"cmd", kSuper},
    {"alt", kAlt}, {"option", kAlt},
    {"shift", kShift}, {"meta", kSuper},
}};

// Code names taken as written (compared without case), then other spellings.
constexpr std::array<std::string_view, 32> kNamedKeys{
    "Space", "Enter", "Tab", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp",
    "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Backquote", "Backslash",
    "BracketLeft", "BracketRight", "Comma", "Equal", "Minus", "Period", "Quote", "Semicolon",
    "Slash", "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal",
    "NumpadEnter"};

// The left side must be lower case, the right side a code that key_code also yields. A plus sign
// separates parts in parse and can't be written as itself, hence the word "plus", which stands for
// the Equal key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kKeyAliases{{
    {"return", "Enter"}, {"esc", "Escape"}, {"del", "Delete"}, {"up", "ArrowUp"},
    {"down", "ArrowDown"}, {"left", "ArrowLeft"}, {"right", "ArrowRight"}, {"pgup", "PageUp"},
    {"pgdn", "PageDown"}, {"`", "Backquote"}, {"\\", "Backslash"}, {"[", "BracketLeft"},
    {"]", "BracketRight"}, {",", "Comma"}, {"=", "Equal"}, {"-", "Minus"}, {".", "Period"},
    {"'", "Quote"}, {";", "Semicolon"}, {"/", "Slash"}, {"plus", "Equal"}, {"ins", "Insert"},
}};

// Tested by is_typing_key against codes, not against what the user typed. Space and the numpad
// keys are not in it, so the typing rules let them through.
constexpr std::array<std::string_view, 11> kTypingPunctuation{
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal",
    "Minus", "Period", "Quote", "Semicolon", "Slash"};

std::optional<unsigned> modifier(std::string_view part) {
  const std::string l = lower(part);
  for (const auto& [name, mod] : kModifierNames)
    if (l == name) return mod;
  return std::nullopt;
}

// Maps one part of an accelerator to a single code whatever its spelling: "k" and "KeyK" both give
// "KeyK", "5" gives "Digit5", and "esc" gives "Escape". Returns nothing for an unknown name.
std::optional<std::string> key_code(std::string_view part) {
  const std::string l = lower(part);
  // In ASCII a lower-case letter is 32 above its capital, so 'k' (107) becomes 'K' (75).
  if (l.size() == 1 && l[0] >= 'a' && l[0] <= 'z') return "Key" + std::string(1, static_cast<char>(l[0] - 32));
  if (l.size() == 1 && l[0] >= '0' && l[0] <= '9') return "Digit" + l;
  if (l.size() == 4 && l.starts_with("key") && l[3] >= 'a' && l[3] <= 'z')
    return "Key" + std::string(1, static_cast<char>(l[3] - 32));
  if (l.size() == 6 && l.starts_with("digit") && l[5] >= '0' && l[5] <= '9') return "Digit" + l.substr(5);
  if (l.size() == 7 && l.starts_with("numpad") && l[6] >= '0' && l[6] <= '9') return "Numpad" + l.substr(6);
  // A lone "f" has size 1 and was taken as a letter above. Two digits at most also keep stoi from
  // overflowing.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f') {
    const std::string digits = l.substr(1);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        digits[0] != '0') {
      // "f24" passes. "f25" fails the range and "f05" the leading zero check; both then match no
      // name below and end as unknown.
      const int n = std::stoi(digits);
      if (n >= 1 && n <= 24) return "F" + digits;
    }
  }
  for (std::string_view name : kNamedKeys)
    if (l == lower(name)) return std::string(name);
  for (const auto& [alias, code] : kKeyAliases)
    if (l == alias) return std::string(code);
  return std::nullopt;
}

}  // namespace

// Accepts modifiers in any order followed by exactly one key. "Ctrl+Shift+K" gives kCtrl and
// kShift with key "KeyK"; "K+Ctrl" and "Ctrl+Shift" give nothing. Spaces are not trimmed here, so
// callers do that first.
std::optional<Accel> parse(std::string_view text) {
  Accel out;
  bool have_key = false;
  std::size_t start = 0;
  // The bound includes text.size() so that a trailing plus is noticed: for "Ctrl+" start becomes
  // 5, the part is empty and the text is refused. Empty text fails the same way.
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (part.empty()) return std::nullopt;
    if (auto mod = modifier(part); mod && !have_key) {
      // A repeated modifier only sets the same bit again and is accepted.
      out.mods |= *mod;
    } else if (auto key = key_code(part); key && !have_key) {
      out.key = std::move(*key);
      have_key = true;
    } else {
      return std::nullopt;  // unknown name, a second key, or a modifier after the key
    }
    start = end + 1;
  }
  if (!have_key) return std::nullopt;
  return out;
}

// Writes the modifiers in a fixed order, so equal combinations get equal text: "shift+ctrl+k" is
// stored as "CommandOrControl+Shift+K". parse reads the result back to the same Accel.
std::string canonical(const Accel& accel) {
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  if (accel.mods & kCtrl) add("CommandOrControl");
  if (accel.mods & kSuper) add("Super");
  if (accel.mods & kAlt) add("Alt");
  if (accel.mods & kShift) add("Shift");
  std::string_view key = accel.key;
  // The length check limits the shortening to single letters and digits. "Numpad5" keeps its full
  // name, as "5" alone would be read back as "Digit5".
  if (key.size() == 4 && key.starts_with("Key")) key.remove_prefix(3);
  if (key.size() == 6 && key.starts_with("Digit")) key.remove_prefix(5);
  add(key);
  return out;
}

// Expects a code as made by key_code; a raw "k" would not match.
bool is_typing_key(std::string_view code) {
  if (code.starts_with("Key") || code.starts_with("Digit")) return true;
  return std::find(kTypingPunctuation.begin(), kTypingPunctuation.end(), code) != kTypingPunctuation.end();
}

const char* to_string(Which which) noexcept { return which == Which::panel ? "panel" : "lock"; }

const char* label(Which which) noexcept { return which == Which::panel ? "呼出面板" : "立即锁定"; }

}  // namespace zq::app::shortcuts
