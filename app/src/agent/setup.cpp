// The IdentityAgent block in ~/.ssh/config.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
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

// ssh compares keywords without regard to ASCII case.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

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
  j["shadowed"] = shadowed;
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
  // Only while the socket is there: with the application stopped ssh falls
  // back to the user's SSH_AUTH_SOCK instead of failing on a dead path. The
  // last line puts the user's text below back under every host.
  const std::string path = socket.string();
  return "# Torvanel 内置 SSH Agent\nHost *\nMatch exec \"test -S '" + path + "'\"\n  IdentityAgent \"" + path +
         "\"\nMatch all\n";
}

std::string unconditional_snippet(const fs::path& socket) {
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

std::vector<ConfigLine> parse_config(std::string_view text) {
  std::vector<ConfigLine> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    line.remove_prefix(first);
    // The keyword ends at white space or "="; one "=" may separate it from
    // the arguments, with white space on either side.
    std::size_t i = 0;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '=') ++i;
    ConfigLine c;
    c.text = std::string(line);
    c.keyword = ascii_lower(line.substr(0, i));
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == '=') ++i;
    // Arguments as ssh splits them: quotes group, a backslash takes the next
    // quote or backslash as it is, and an unquoted "#" opening an argument
    // starts a comment.
    for (;;) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i >= line.size() || line[i] == '#') break;
      std::string arg;
      char quote = 0;
      for (; i < line.size(); ++i) {
        const char ch = line[i];
        if (ch == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '"' || line[i + 1] == '\'' || line[i + 1] == '\\' || (!quote && line[i + 1] == ' '))) {
          arg.push_back(line[++i]);
        } else if (quote) {
          if (ch == quote)
            quote = 0;
          else
            arg.push_back(ch);
        } else if (ch == '"' || ch == '\'') {
          quote = ch;
        } else if (ch == ' ' || ch == '\t') {
          break;
        } else {
          arg.push_back(ch);
        }
      }
      c.args.push_back(std::move(arg));
    }
    out.push_back(std::move(c));
  }
  return out;
}

namespace {

bool sets_agent(const ConfigLine& c, const std::string& socket) {
  return c.keyword == "identityagent" && !c.args.empty() && c.args.front() == socket;
}

bool points_at(const std::vector<ConfigLine>& lines, const std::string& socket) {
  return std::any_of(lines.begin(), lines.end(), [&](const ConfigLine& c) { return sets_agent(c, socket); });
}

// The Host and Match blocks below our IdentityAgent line that set an
// IdentityAgent of their own: ssh takes the first value it meets, so ours
// wins there whenever our socket exists.
std::vector<std::string> shadowed_by(const std::vector<ConfigLine>& lines, const std::string& socket) {
  std::vector<std::string> out;
  bool ours_seen = false;
  const ConfigLine* block = nullptr;
  for (const auto& c : lines) {
    if (c.keyword == "host" || c.keyword == "match") {
      block = &c;
      continue;
    }
    if (c.keyword != "identityagent") continue;
    if (sets_agent(c, socket)) {
      ours_seen = true;
      continue;
    }
    if (ours_seen && block && (out.empty() || out.back() != block->text)) out.push_back(block->text);
  }
  return out;
}

// `text` with every block of ours (either form) taken out, each with the
// empty line written after it.
std::string without_blocks(std::string text, const fs::path& socket) {
  for (const std::string& block : {snippet(socket), unconditional_snippet(socket)}) {
    for (std::size_t at = text.find(block); at != std::string::npos; at = text.find(block, at)) {
      if (at != 0 && text[at - 1] != '\n') {
        at += block.size();
        continue;
      }
      std::size_t n = block.size();
      if (at + n < text.size() && text[at + n] == '\n') ++n;
      text.erase(at, n);
    }
  }
  return text;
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

std::expected<void, std::string> write_fresh_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                                  std::optional<mode_t> mode) {
  auto create = [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode.value_or(0666)); };
  int fd = create();
  if (fd < 0 && errno == EEXIST) {
    // A crashed write's leftover or something planted there. unlink takes a
    // link itself away, never what it points at.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(std::string(std::strerror(errno)));
    fd = create();
  }
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto w = fill_and_close(fd, text, mode, true); !w) {
    ::unlink(path.c_str());
    return w;
  }
  return {};
}

std::expected<void, std::string> replace_ssh_config(const std::filesystem::path& config, std::string_view text) {
  const fs::path temp = config.parent_path() / kConfigTemp;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto w = write_fresh_file(temp, bytes, 0600); !w) return w;
  if (::rename(temp.c_str(), config.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected(std::string(std::strerror(e)));
  }
  return {};
}

namespace {

// Whether the configuration holds our block in its old form, which points
// ssh at the socket even while nothing listens there.
bool holds_unconditional_block(const std::optional<fs::path>& config, const fs::path& socket) {
  std::string text, why;
  if (!config || read_text(*config, text, why) != Read::ok) return false;
  const std::string legacy = unconditional_snippet(socket);
  const auto at = text.find(legacy);
  return at != std::string::npos && (at == 0 || text[at - 1] == '\n');
}

}  // namespace

Setup setup_state_at(const std::optional<fs::path>& config, const fs::path& socket) {
  Setup s;
  s.snippet = snippet(socket);
  if (!config) return s;
  s.config_path = config->string();
  std::string text, why;
  if (read_text(*config, text, why) != Read::ok) return s;
  const auto lines = parse_config(text);
  s.configured = points_at(lines, socket.string());
  if (s.configured) s.shadowed = shadowed_by(lines, socket.string());
  return s;
}

Setup setup_state(App& app) { return setup_state_at(ssh_config(), endpoint(app)); }

CmdResult<void> apply_setup(App& app) { return apply_setup_at(ssh_config(), endpoint(app)); }

CmdResult<void> apply_setup_at(const std::optional<fs::path>& config_path, const fs::path& socket) {
  std::lock_guard lock(config_mutex());
  const bool configured = setup_state_at(config_path, socket).configured;
  if (configured && !holds_unconditional_block(config_path, socket)) return {};
  if (!config_path) return std::unexpected(CmdError::make(code::io, "找不到用户目录"));
  // ssh would expand or cut the value: never write such a path.
  if (auto why = unsafe_in_config(socket.string())) return std::unexpected(write_failed(*why));
  // The test command is quoted for the shell in single quotes.
  if (socket.string().find_first_of("'\\") != std::string::npos)
    return std::unexpected(write_failed("路径含有 ssh 配置里不能原样写的字符（' 或 \\）：" + socket.string()));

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
  // A block of ours from before the socket test is brought up to date in
  // place; otherwise the block goes in front.
  std::string text;
  const std::string legacy = unconditional_snippet(socket);
  if (const auto at = old.find(legacy); configured && at != std::string::npos)
    text = old.substr(0, at) + snippet(socket) + old.substr(at + legacy.size());
  else
    text = snippet(socket) + "\n" + old;
  if (auto w = replace_ssh_config(config, text); !w) return std::unexpected(write_failed(w.error()));
  return {};
}

CmdResult<void> remove_setup(App& app) { return remove_setup_at(ssh_config(), endpoint(app)); }

CmdResult<void> remove_setup_at(const std::optional<fs::path>& config_path, const fs::path& socket) {
  std::lock_guard lock(config_mutex());
  if (!config_path) return {};
  fs::path config = *config_path;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(config, ec))) {
    config = fs::canonical(config, ec);
    if (ec) return std::unexpected(write_failed(ec));
  }
  std::string old, why;
  const Read read = read_text(config, old, why);
  if (read == Read::missing) return {};
  if (read == Read::failed) return std::unexpected(write_failed(why));
  const std::string text = without_blocks(old, socket);
  if (text == old) return {};
  if (auto w = replace_ssh_config(config, text); !w) return std::unexpected(write_failed(w.error()));
  return {};
}

}  // namespace zq::app::agent
