#include <zq/app/open.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include <zq/app/json_read.hpp>

namespace zq::app::open {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Decodes %XX escapes (only to look for parameter names; never passed on).
std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The mail fields a link may fill in. Anything else is refused: mail
// clients honour parameters such as "attach" by attaching local files.
constexpr std::array<std::string_view, 5> kMailFields = {"to", "cc", "bcc", "subject", "body"};

// A parameter name as a mail client would read it: percent-decoded, in any
// case, and without the "amp;" that an HTML-escaped "&amp;" leaves behind
// (clients skip it, so "&amp;attach=" still attaches).
std::string mail_field_name(std::string_view raw) {
  std::string name = lower_ascii(percent_decoded(raw));
  if (name.starts_with("amp;")) name.erase(0, 4);
  return name;
}

// True when every parameter of a mailto link's query is a known mail field.
bool mail_fields_allowed(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return true;
  std::string_view query = url.substr(q + 1);
  for (;;) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    const std::string name = mail_field_name(part.substr(0, part.find('=')));
    if (std::find(kMailFields.begin(), kMailFields.end(), name) == kMailFields.end()) return false;
    if (amp == std::string_view::npos) return true;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::expected<void, std::string> check_url(std::string_view text) {
  // A refusal is the user's link being turned down, not a failure to start
  // the browser: the same text as the link commands' own refusal.
  constexpr const char* kRefused = "只能打开网页和邮件链接";
  // Control characters and blanks have no place in a link and could be read
  // differently by the program that receives it.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return std::unexpected(std::string(kRefused));
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string(kRefused));
  std::string scheme = lower_ascii(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    // Needs a host: "https://x", not "https:/etc/passwd" or "https:".
    if (!rest.starts_with("//") || rest.size() <= 2 || rest[2] == '/')
      return std::unexpected(std::string(kRefused));
    return {};
  }
  if (scheme == "mailto") {
    if (!mail_fields_allowed(text)) return std::unexpected(std::string(kRefused));
    return {};
  }
  return std::unexpected(std::string(kRefused));
}

std::expected<void, std::string> url(Opener& opener, std::string_view text) {
  if (auto ok = check_url(text); !ok) return ok;
  return opener.url(std::string(text));
}

std::expected<void, std::string> open(Opener& opener, Target target, std::string_view path) {
  std::error_code ec;
  // An absolute path never starts with "-", so no program reads it as an option.
  auto abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec || path.empty()) {
    switch (target) {
      case Target::terminal: return std::unexpected(std::string("无法打开终端"));
      case Target::folder: return std::unexpected(std::string("无法打开文件管理器"));
      case Target::editor: return std::unexpected(std::string("没有找到 VS Code"));
    }
  }
  if (target == Target::folder) {
    // The desktop opener hands a regular file to its default application
    // (and some desktops run a .desktop file), so only folders go there. The
    // link is resolved first: a link to a file is a file, and the opener gets
    // the folder itself.
    auto real = std::filesystem::canonical(abs, ec);
    if (ec) return std::unexpected(std::string("无法打开文件管理器"));
    if (!std::filesystem::is_directory(real, ec))
      return std::unexpected("无法打开文件管理器：" + real.string() + " 不是文件夹");
    return opener.open(target, real.string());
  }
  return opener.open(target, abs.lexically_normal().string());
}

const char* to_string(Target t) noexcept {
  switch (t) {
    case Target::terminal: return "terminal";
    case Target::editor: return "editor";
    case Target::folder: return "folder";
  }
  return "folder";
}

std::expected<Target, std::string> target_from_json(const Json& value) {
  if (!value.is_string()) return std::unexpected(json_read::invalid_type(value, "a string"));
  const auto& s = value.get_ref<const std::string&>();
  if (s == "terminal") return Target::terminal;
  if (s == "editor") return Target::editor;
  if (s == "folder") return Target::folder;
  return std::unexpected(json_read::unknown_variant(s, "one of `terminal`, `editor`, `folder`"));
}

}  // namespace zq::app::open
