#pragma once
// Folder texts the user types for this device's values (a repository's
// folder, a group's clone folder, an imported clone): trimmed, "~" expanded,
// and stored only as an absolute path.

#include <optional>
#include <string>
#include <string_view>

#include <zq/app/repos.hpp>
#include <zq/app/white_space.hpp>

namespace zq::app::repos {

struct TypedFolder {
  std::optional<std::string> path;  // none: the text was blank (clear the value)
  bool absolute = true;             // false: refuse, store nothing
};

inline TypedFolder typed_folder(std::string_view typed) {
  if (trim_white_space(typed).empty()) return {};
  const fs::path expanded = expand(typed);
  return TypedFolder{expanded.string(), expanded.is_absolute()};
}

}  // namespace zq::app::repos
