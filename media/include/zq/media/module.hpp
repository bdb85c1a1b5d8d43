#pragma once
// Opening the picture modules: shared objects that carry the heavy image
// libraries (libvips, libheif and what they pull in), so that those are
// loaded on the first picture worked on and not at every start.
//
// A module is looked for in fixed places only: the running executable's
// folder, then the build tree's own copy (a path fixed at compile time).
// Never the environment, the current folder or any path a user sets. It is
// opened once (RTLD_NOW | RTLD_LOCAL) and stays loaded; its one extern "C"
// entry point returns a table whose first member is the table's version.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zq::media {

enum class LoadError {
  not_found,      // in none of the places looked at
  unloadable,     // the file is there but the dynamic loader refused it
  no_entry,       // no entry point of that name
  wrong_version,  // the table is of another version
};

struct LoadFailure {
  LoadError code;
  std::string text;  // for the log or the user
};

// The places `file_name` is looked for, in order; `built` (may be empty) last.
std::vector<std::filesystem::path> module_candidates(std::string_view file_name, std::string_view built);

// The table of the first candidate found. `label` names the module in the
// failure's text ("图片组件", say).
std::expected<const void*, LoadFailure> open_module(std::string_view label, std::string_view file_name,
                                                    std::string_view built, const char* entry,
                                                    std::uint32_t version);

// A module's table, opened on first use by whichever thread gets there first;
// a failure is kept too (no retry for every picture).
template <class Table>
class Module {
 public:
  Module(std::string_view label, std::string_view file_name, std::string_view built, const char* entry,
         std::uint32_t version)
      : label_(label), file_name_(file_name), built_(built), entry_(entry), version_(version) {}

  const std::expected<const Table*, std::string>& table() const {
    std::call_once(once_, [this] {
      auto t = open_module(label_, file_name_, built_, entry_, version_);
      if (t) {
        result_ = static_cast<const Table*>(*t);
      } else {
        result_ = std::unexpected(std::move(t.error().text));
      }
    });
    return result_;
  }

 private:
  std::string label_, file_name_, built_;
  const char* entry_;
  std::uint32_t version_;
  mutable std::once_flag once_;
  mutable std::expected<const Table*, std::string> result_{std::unexpected(std::string())};
};

}  // namespace zq::media
