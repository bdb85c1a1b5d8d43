// Opening the links of notes and the URLs of password-list accounts.

#include <zq/app/notes.hpp>

#include <zq/app/open.hpp>

#include "text.hpp"

namespace zq::app::notes {

namespace {

CmdError refused() { return CmdError::make(code::bad_request, "只能打开网页和邮件链接"); }

// True when `s` starts with `prefix` (lower-case ASCII), comparing ASCII
// letters without regard to case and every other byte exactly.
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

CmdResult<void> note_open_link(Opener& opener, std::string_view url) {
  const std::string_view t = text::trim(url);
  bool accepted = false;
  for (std::string_view prefix : {"http://", "https://", "mailto:"})
    if (starts_with_ascii_ci(t, prefix) && t.size() > prefix.size()) accepted = true;
  if (!accepted || text::has_space_or_control(t)) return std::unexpected(refused());
  // The opener's own check stays in force on top (for example, a mail link
  // that asks to attach local files); its refusal is the user's request
  // being refused, not a failure to start the opener.
  if (auto checked = open::check_url(t); !checked)
    return std::unexpected(CmdError::make(code::bad_request, checked.error()));
  if (auto opened = open::url(opener, t); !opened)
    return std::unexpected(CmdError::make(code::open, opened.error()));
  return {};
}

CmdResult<void> note_open_entry_url(Opener& opener, std::string_view url) {
  const std::string_view t = text::trim(url);
  if (t.find("://") != std::string_view::npos || starts_with_ascii_ci(t, "mailto:"))
    return note_open_link(opener, t);
  return note_open_link(opener, "http://" + std::string(t));
}

}  // namespace zq::app::notes
