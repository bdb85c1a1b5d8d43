#pragma once
// The two URI schemes of our windows' web context:
//  - `torvanel://localhost/<path>` serves the embedded asset table (HTML
//    answers carry the content security policy);
//  - `ipc://localhost/<command>` is the command bridge: a POST with the JSON
//    argument object, or raw bytes (Content-Type application/octet-stream)
//    with extra headers such as x-zq-name. A 2xx answer carries the JSON
//    result or raw bytes; a failure answers 400 with the dispatcher's JSON
//    (a {code, message} object or a string).

typedef struct _WebKitWebContext WebKitWebContext;

namespace zq::shell {

class Shell;

void register_schemes(Shell& shell, WebKitWebContext* context);

}  // namespace zq::shell
