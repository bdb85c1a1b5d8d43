#pragma once
// Opening URLs and local paths in other programs (browser, mail client,
// terminal, editor, file manager) through the registered Opener.

#include <expected>
#include <string>
#include <string_view>

#include <zq/app/json.hpp>
#include <zq/app/platform.hpp>

namespace zq::app::open {

// Hands a web page or mail link to the desktop. Only http, https and mailto
// URLs are accepted (links come from synchronised notes and web pages, and
// the desktop opener would also run local files and custom handlers); a
// mailto link may carry only the fields to, cc, bcc, subject and body, so
// that none can ask the mail client to attach a file. A refused link answers
// "只能打开网页和邮件链接"; "无法打开浏览器：" is kept for a failure to start
// the program. Does not wait for the program. The error is a text for the
// user.
std::expected<void, std::string> url(Opener& opener, std::string_view text);

// Opens a local path with a target program; the path is made absolute and
// passed as one argument. `folder` takes only a directory (links resolved;
// the opener gets the resolved path): a missing path answers "无法打开文件管理器",
// anything else that is not a directory is refused without starting the
// opener. The error is a text for the user.
std::expected<void, std::string> open(Opener& opener, Target target, std::string_view path);

// Whether open::url accepts `text`; the error is the user's text.
std::expected<void, std::string> check_url(std::string_view text);

// Reads "terminal", "editor" or "folder" (exactly these, lower case).
std::expected<Target, std::string> target_from_json(const Json& value);
const char* to_string(Target t) noexcept;

}  // namespace zq::app::open
