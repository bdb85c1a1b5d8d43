#pragma once
// The two URI schemes of our windows' web context:
//  - `torvanel://localhost/<path>` serves the embedded asset table (HTML
//    answers carry the content security policy);
//  - `ipc://localhost/<command>` is the command bridge: a POST with the JSON
//    argument object, or raw bytes (Content-Type application/octet-stream)
//    with extra headers such as x-zq-name. A 2xx answer carries the JSON
//    result or raw bytes; a failure answers 400 with the dispatcher's JSON
//    (a {code, message} object or a string). JSON answers of 64 KiB and more
//    come gzip-compressed with the header X-Zq-Encoding: gzip.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace zq::shell {

class Shell;

// What the scheme handlers reach the shell through. WebKit may keep the
// context (and its handlers) alive a while after the shell is gone, while a
// web process winds down: the shell clears `shell` when it goes, and later
// requests are refused instead of reaching freed memory.
struct SchemeLink {
  Shell* shell = nullptr;  // main thread only
};

// Registers both schemes on `context`; the caller keeps the link and clears
// it before `shell` goes.
std::shared_ptr<SchemeLink> register_schemes(Shell& shell, WebKitWebContext* context);

// The gzip form of `text` (RFC 1952), or nothing should compression fail.
std::optional<std::vector<std::uint8_t>> gzip(std::string_view text);

}  // namespace zq::shell
