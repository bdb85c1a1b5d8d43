// Finding and opening a picture module (see module.hpp).

#include <zq/media/module.hpp>

#include <system_error>

#include <dlfcn.h>

namespace zq::media {

namespace {

// The label opens the message, so the user reads which component failed before the technical
// detail.
std::string failure_text(std::string_view label, std::string_view detail) {
  return std::string(label) + "无法载入：" + std::string(detail);
}

}  // namespace

// Candidates in order of preference: the copy beside the executable, then the build tree's. The
// list is empty when the link cannot be read and `built` is empty or relative; open_module() then
// reports not_found.
std::vector<std::filesystem::path> module_candidates(std::string_view file_name, std::string_view built) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // With an error code a failed read only leaves this candidate out instead of throwing.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.is_absolute()) out.push_back(exe.parent_path() / file_name);
  // Only an absolute path: a relative one would name a file of the current folder.
  if (!built.empty() && std::filesystem::path(built).is_absolute()) {
    std::filesystem::path b(built);
    // When the program runs from the build folder both paths can be equal, and one entry is
    // enough.
    if (out.empty() || out.front() != b) out.push_back(std::move(b));
  }
  return out;
}

std::expected<const void*, LoadFailure> open_module(std::string_view label, std::string_view file_name,
                                                    std::string_view built, const char* entry,
                                                    std::uint32_t version) {
  // The first candidate that is a regular file decides: a failure after that check returns at once
  // and the next path is not tried.
  for (const auto& path : module_candidates(file_name, built)) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // Never closed: the tables and the pictures made by the module point into it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      return std::unexpected(LoadFailure{LoadError::unloadable, failure_text(label, why ? why : path.string())});
    }
    void* sym = dlsym(handle, entry);
    if (sym == nullptr) {
      return std::unexpected(
          LoadFailure{LoadError::no_entry, failure_text(label, path.string() + " 缺少入口 " + entry)});
    }
    using Entry = const void* (*)();
    const void* table = reinterpret_cast<Entry>(sym)();
    std::uint32_t got = 0;
    // Only the leading version is read here, since the rest of the layout is unknown until it
    // matches. A null table leaves `got` at 0, the number the message then shows.
    if (table != nullptr) got = *static_cast<const std::uint32_t*>(table);
    if (table == nullptr || got != version) {
      return std::unexpected(LoadFailure{
          LoadError::wrong_version, failure_text(label, path.string() + " 版本不符（需要 " + std::to_string(version) +
                                                            "，实际 " + std::to_string(got) + "）")});
    }
    return table;
  }
  return std::unexpected(LoadFailure{LoadError::not_found, failure_text(label, "找不到 " + std::string(file_name))});
}

}  // namespace zq::media
