#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zq::shell {

// The local paths of a text/uri-list: one URI a line, "#" lines are
// comments, only file:// URIs with a valid path on this host count; the
// rest is skipped.
[[nodiscard]] std::vector<std::string> paths_from_uri_list(std::string_view text);

}  // namespace zq::shell
