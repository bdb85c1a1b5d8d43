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
// mailto link that asks to attach files is refused. Does not wait for the
// program. The error is a text for the user.
std::expected<void, std::string> url(Opener& opener, std::string_view text);

// Opens a local path with a target program; the path is made absolute and
// passed as one argument. The error is a text for the user.
std::expected<void, std::string> open(Opener& opener, Target target, std::string_view path);

// Whether open::url accepts `text`; the error is the user's text.
std::expected<void, std::string> check_url(std::string_view text);

// Reads "terminal", "editor" or "folder" (exactly these, lower case).
std::expected<Target, std::string> target_from_json(const Json& value);
const char* to_string(Target t) noexcept;

}  // namespace zq::app::open
