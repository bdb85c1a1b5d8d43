// The IdentityAgent block in ~/.ssh/config.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <zq/app/agent.hpp>
#include <zq/app/ssh_setup.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/core/text_case.hpp>

namespace zq::app::agent {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWriteFailed = "写入 ~/.ssh/config 失败：";

CmdError write_failed(const std::string& why) { return CmdError::make(code::io, kWriteFailed + why); }
CmdError write_failed(const std::error_code& ec) { return write_failed(ec.message()); }

enum class Read { ok, missing, failed };

// The whole file; `failed` also for text that is not UTF-8.
Read read_text(const fs::path& path, std::string& out, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Read::missing;
    why = std::strerror(errno);
    return Read::failed;
  }
  out.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      ::close(fd);
      return Read::failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!core::is_valid_utf8(out)) {
    why = "stream did not contain valid UTF-8";
    return Read::failed;
  }
  return Read::ok;
}

}  // namespace

Json Setup::to_json() const {
  Json j = Json::object();
  j["configured"] = configured;
  j["config_path"] = config_path ? Json(*config_path) : Json(nullptr);
  j["snippet"] = snippet ? Json(*snippet) : Json(nullptr);
  j["git_ssh_command"] = nullptr;
  return j;
}

std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}

std::optional<fs::path> ssh_config() {
  auto dir = sshkeys::ssh_dir();
  if (!dir) return std::nullopt;
  return *dir / "config";
}

std::string snippet(const fs::path& socket) {
  return "# Torvanel 内置 SSH Agent\nHost *\n  IdentityAgent \"" + socket.string() + "\"\n";
}

std::optional<std::string> unsafe_in_config(std::string_view path) {
  for (char c : path)
    if (c == '"' || c == '\n' || c == '\r' || c == '%')
      return "路径含有 ssh 配置里不能原样写的字符（\"、%、换行或 ${）：" + std::string(path);
  if (path.find("${") != std::string_view::npos)
    return "路径含有 ssh 配置里不能原样写的字符（\"、%、换行或 ${）：" + std::string(path);
  return std::nullopt;
}

namespace {

bool points_at(const std::string& text, const std::string& socket) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    const auto first = line.find_first_not_of(" \t\r\f\v");
    if (first != std::string_view::npos) {
      line = line.substr(first, line.find_last_not_of(" \t\r\f\v") - first + 1);
      if (line.size() >= 13) {
        std::string lower(line.substr(0, 13));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "identityagent" && line.find(socket) != std::string_view::npos) return true;
      }
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

namespace {

// Writes all of `text` to `fd` (mode `mode` when given, fsync'd when
// `flush`) and closes it.
[[nodiscard]] std::expected<void, std::string> fill_and_close(int fd, std::string_view text, std::optional<mode_t> mode,
                                                            bool flush) {
  auto fail = [fd] {
    const int e = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(e)));
  };
  if (mode && ::fchmod(fd, *mode) != 0) return fail();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    done += static_cast<std::size_t>(n);
  }
  if (flush && ::fsync(fd) != 0) return fail();
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace

std::expected<void, std::string> write_ssh_file(const std::filesystem::path& path, std::string_view text, std::optional<mode_t> mode,
                                            bool flush) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode.value_or(0666));
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  return fill_and_close(fd, text, mode, flush);
}

std::expected<void, std::string> replace_ssh_config(const std::filesystem::path& config, std::string_view text) {
  const fs::path temp = config.parent_path() / kConfigTemp;
  auto create = [&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); };
  int fd = create();
  if (fd < 0 && errno == EEXIST) {
    // Under config_mutex no writer of ours is using it: it is a crashed
    // write's leftover or something planted there. unlink takes a link
    // itself away, never what it points at.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(std::string(std::strerror(errno)));
    fd = create();
  }
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (auto w = fill_and_close(fd, text, 0600, true); !w) {
    ::unlink(temp.c_str());
    return w;
  }
  if (::rename(temp.c_str(), config.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected(std::string(std::strerror(e)));
  }
  return {};
}

Setup setup_state_at(const std::optional<fs::path>& config, const fs::path& socket) {
  Setup s;
  s.snippet = snippet(socket);
  if (!config) return s;
  s.config_path = config->string();
  std::string text, why;
  if (read_text(*config, text, why) == Read::ok) s.configured = points_at(text, socket.string());
  return s;
}

Setup setup_state(App& app) { return setup_state_at(ssh_config(), endpoint(app)); }

CmdResult<void> apply_setup(App& app) { return apply_setup_at(ssh_config(), endpoint(app)); }

CmdResult<void> apply_setup_at(const std::optional<fs::path>& config_path, const fs::path& socket) {
  std::lock_guard lock(config_mutex());
  if (setup_state_at(config_path, socket).configured) return {};
  if (!config_path) return std::unexpected(CmdError::make(code::io, "找不到用户目录"));
  // ssh would expand or cut the value: never write such a path.
  if (auto why = unsafe_in_config(socket.string())) return std::unexpected(write_failed(*why));

  fs::path config = *config_path;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(config, ec))) {
    config = fs::canonical(config, ec);
    if (ec) return std::unexpected(write_failed(ec));
  }
  const fs::path folder = config.parent_path();
  if (::access(folder.c_str(), F_OK) != 0) {
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(write_failed(ec));
    fs::permissions(folder, fs::perms::owner_all, ec);
    if (ec) return std::unexpected(write_failed(ec));
  }

  std::string old, why;
  const Read read = read_text(config, old, why);
  if (read == Read::failed) return std::unexpected(write_failed(why));
  if (read == Read::ok) {
    // The first backup is the user's own text: a later change keeps it.
    const fs::path backup = folder / kConfigBackup;
    if (!fs::exists(fs::symlink_status(backup, ec))) {
      if (auto w = write_ssh_file(backup, old, std::nullopt, false); !w) return std::unexpected(write_failed(w.error()));
    }
  }
  const std::string text = snippet(socket) + "\n" + old;
  if (auto w = replace_ssh_config(config, text); !w) return std::unexpected(write_failed(w.error()));
  return {};
}

}  // namespace zq::app::agent
