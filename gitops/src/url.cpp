/*
 * Turns Git remote addresses into comparable keys, credential scopes, log text without passwords,
 * and folder paths for clones. An address is first split into host and path; the comparison key is
 * built from those two, or from the lowercased text when the split fails, so local paths can be
 * compared too. Folder names take a separate route: one component is cleaned at a time, and the
 * results are joined under a root. Nothing here holds state. The string_view results point into
 * the caller's text or into a RemoteParts, which must outlive them.
 */
#include <zq/gitops/url.hpp>

#include <unicode/utf8.h>

#include <cctype>
#include <cstdint>

#include <zq/core/text_case.hpp>
#include <zq/core/unicode.hpp>

namespace zq::gitops::url {
namespace {

constexpr std::string_view kGitSuffix = ".git";

// Works on ASCII letters alone and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_end_chars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  s = trim_end_chars(s, chars);
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}

// Removes one suffix, in lower case only: "app.git.git" becomes "app.git", and "app.GIT" stays as
// it is.
std::string_view drop_git_suffix(std::string_view s) {
  if (s.size() >= kGitSuffix.size() && s.ends_with(kGitSuffix)) s.remove_suffix(kGitSuffix.size());
  return s;
}

// Cuts at the last "@", because the user part may hold one itself: "a@b@srv" gives "srv".
std::string_view after_last_at(std::string_view s) {
  const auto at = s.rfind('@');
  return at == std::string_view::npos ? s : s.substr(at + 1);
}

}  // namespace

// Everything before the last slash, so nested groups stay whole: "team/sub/app" gives "team/sub".
// A path without a slash has an empty owner.
std::string_view RemoteParts::owner() const {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
}

std::string_view RemoteParts::name() const {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

std::optional<RemoteParts> parse(std::string_view address) {
  const std::string_view text = trim_end_chars(core::trim_white_space(address), "/");
  std::string_view host;
  std::string_view raw_path;
  if (const auto sep = text.find("://"); sep != std::string_view::npos) {
    if (iequals_ascii(text.substr(0, sep), "file")) return std::nullopt;
    const std::string_view rest = text.substr(sep + 3);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    host = after_last_at(rest.substr(0, slash));
    // Without a port, find returns npos and substr keeps the whole host.
    host = host.substr(0, host.find(':'));  // the port goes
    raw_path = rest.substr(slash + 1);
  } else {
    const auto colon = text.find(':');
    // A colon at position 0 or 1 is no host (and keeps drive letters out).
    if (colon == std::string_view::npos || colon < 2) return std::nullopt;
    const std::string_view before = text.substr(0, colon);
    if (before.find_first_of("/\\") != std::string_view::npos) return std::nullopt;  // a local path
    host = after_last_at(before);
    raw_path = text.substr(colon + 1);
  }
  // Trimmed again after ".git" goes, so that "team/app/.git" keeps its promise
  // of a path without outer "/" (and a non-empty name).
  const std::string_view path = trim_chars(drop_git_suffix(trim_chars(raw_path, "/")), "/");
  // A raw path of just ".git" ends up empty after the suffix goes, and is refused here.
  if (host.empty() || path.empty()) return std::nullopt;
  return RemoteParts{core::to_lower(host), std::string(path)};
}

std::string canonical(std::string_view address) {
  if (auto parts = parse(address)) return core::to_lower(parts->host + "/" + parts->path);
  return core::to_lower(drop_git_suffix(trim_end_chars(core::trim_white_space(address), "/\\")));
}

bool same_repo(std::string_view a, std::string_view b) { return canonical(a) == canonical(b); }

bool is_http(std::string_view address) {
  const std::string text = ascii_lower(core::trim_white_space(address));
  return text.starts_with("http://") || text.starts_with("https://");
}

std::optional<std::string> credential_scope(std::string_view address) {
  if (!is_http(address)) return std::nullopt;
  const std::string_view text = core::trim_white_space(address);
  // is_http has already matched the prefix, so this search cannot fail.
  const auto sep = text.find("://");
  const std::string_view rest = text.substr(sep + 3);
  const std::string_view host = after_last_at(rest.substr(0, rest.find('/')));  // a port stays
  if (host.empty()) return std::nullopt;
  return ascii_lower(text.substr(0, sep)) + "://" + ascii_lower(host);
}

std::string redact(std::string_view text) {
  constexpr std::string_view kSchemeChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-";
  // Where an address's authority ends in running text (messages quote addresses).
  constexpr std::string_view kAuthorityEnd = "/ \t\r\n'\"<>`";
  std::string out;
  out.reserve(text.size());
  // Text before copied has been written out or dropped; from is where the next search starts and
  // is never behind copied.
  std::size_t copied = 0;
  std::size_t from = 0;
  for (std::size_t sep; (sep = text.find("://", from)) != std::string_view::npos;) {
    from = sep + 3;
    // The walk back stops at copied, so text already handled is not read again as part of a
    // scheme.
    std::size_t start = sep;
    while (start > copied && kSchemeChars.find(text[start - 1]) != std::string_view::npos) --start;
    while (start < sep && !std::isalpha(static_cast<unsigned char>(text[start]))) ++start;  // a scheme begins with a letter
    const std::string scheme = ascii_lower(text.substr(start, sep - start));
    const bool http = scheme == "http" || scheme == "https";
    if (!http && scheme != "ssh") continue;
    const std::size_t auth_begin = sep + 3;
    const std::size_t auth_end = std::min(text.find_first_of(kAuthorityEnd, auth_begin), text.size());
    const std::string_view authority = text.substr(auth_begin, auth_end - auth_begin);
    // The last "@" ends the credentials, so a password that contains one goes as a whole.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    std::size_t cut_begin = auth_begin;  // http(s): user name and password go
    if (!http) {
      const auto colon = authority.substr(0, at).find(':');
      if (colon == std::string_view::npos) continue;  // ssh user without password
      cut_begin = auth_begin + colon;                  // ssh: the user stays
    }
    out.append(text.substr(copied, cut_begin - copied));
    // For http(s) the "@" is dropped as well; for ssh it stays, because the user name before it
    // does.
    copied = auth_begin + at + (http ? 1 : 0);
    // What follows the removed part may hold an address of its own.
    from = copied;
  }
  out.append(text.substr(copied));
  return out;
}

// Ignores case, since ".GIT" opens the same folder on a case-insensitive file system.
bool names_git_dir(std::string_view component) noexcept { return iequals_ascii(component, kGitSuffix); }

// Makes one folder name out of outside text, or nullopt if nothing usable is left. "a:b. " maps to
// "a_b. " and is then trimmed to "a_b".
std::optional<std::string> sanitize(std::string_view component) {
  std::string mapped;
  mapped.reserve(component.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(component.data());
  const auto n = static_cast<std::int32_t>(component.size());
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one code point and sets c negative for ill-formed bytes. Those fail
    // both tests below and are copied unchanged.
    U8_NEXT(s, i, n, c);
    const bool control = (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
    const bool reserved = c >= 0 && c < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) !=
                                                    std::string_view::npos;
    if (control || reserved) {
      mapped.push_back('_');
    } else {
      mapped.append(component.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  std::string_view name = core::trim_white_space(mapped);
  name = trim_end_chars(name, ".");
  // Removing dots can bare a space, as in "app .", so white space is trimmed a second time.
  name = core::trim_white_space(name);
  // A clone into "<group>/.git" would make the group folder a repository
  // whose configuration (core.fsmonitor, core.worktree) the remote wrote.
  if (name.empty() || name == "." || name == ".." || names_git_dir(name)) return std::nullopt;
  return std::string(name);
}

// Splits at both kinds of slash and skips pieces that sanitize refuses, so "a/../b" gives
// root/a/b. Slashes and colons never survive in a piece, so joining one cannot restart the path at
// another root.
std::filesystem::path group_dir(const std::filesystem::path& root, std::string_view group) {
  std::filesystem::path dir = root;
  std::size_t start = 0;
  // The "<=" lets an empty last piece through once, which sanitize refuses; start then passes
  // size() and ends the loop.
  while (start <= group.size()) {
    const std::size_t end = std::min(group.find_first_of("/\\", start), group.size());
    if (auto piece = sanitize(group.substr(start, end - start))) dir /= *piece;
    start = end + 1;
  }
  return dir;
}

// A refused name fails the whole call, whereas refused group pieces are merely left out.
std::optional<std::filesystem::path> target_path(const std::filesystem::path& root,
                                                 std::string_view group, std::string_view name) {
  auto safe = sanitize(name);
  if (!safe) return std::nullopt;
  return group_dir(root, group) / *safe;
}

}  // namespace zq::gitops::url
