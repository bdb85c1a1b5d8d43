// Process chains of agent clients and their labels.

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <zq/ssh/key.hpp>
#include <zq/ssh/peer.hpp>

namespace zq::ssh::peer {
namespace {

// Process names not worth showing as commands (compared lower-cased).
constexpr std::array<std::string_view, 16> kShells = {
    "sh",    "zsh",    "env",    "cmd",     "bash",       "fish",        "dash",  "sudo",
    "tmux",  "pwsh",   "login",  "screen",  "mintty",     "conhost",     "powershell", "openconsole"};

// How many processes from the connecting one count as commands when no
// application is known.
constexpr std::size_t kCommandsWithoutApp = 4;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_shell(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return std::find(kShells.begin(), kShells.end(), lower) != kShells.end();
}

// At most `limit` bytes of a file (the /proc files report no size).
std::optional<std::string> read_file(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    in.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, limit - out.size())));
    out.append(buf, static_cast<std::size_t>(in.gcount()));
    if (!in) break;  // end of file: the last, short chunk is in
  }
  return out;
}

std::optional<std::uint32_t> to_pid(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0x7fffffff) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string label(const std::optional<std::string>& app, const std::string& rest) {
  if (!app) return rest.empty() ? std::string(kUnknown) : rest;
  if (rest.empty()) return *app;
  return *app + " · " + rest;
}

}  // namespace

bool Client::includes_pid(std::uint32_t pid) const {
  return std::any_of(procs.begin(), procs.end(), [&](const Proc& p) { return p.pid == pid; });
}

std::optional<std::size_t> Client::app_index() const {
  if (!launcher) return std::nullopt;
  for (std::size_t i = 0; i < procs.size(); ++i)
    if (procs[i].pid == launcher->pid) return i;
  return std::nullopt;
}

std::optional<std::string> Client::app() const {
  auto i = app_index();
  if (!i) return std::nullopt;
  if (launcher->name && !launcher->name->empty()) return launcher->name;
  return procs[*i].name;
}

std::vector<std::string> Client::commands() const {
  const std::size_t n = app_index().value_or(std::min(procs.size(), kCommandsWithoutApp));
  std::vector<std::string> out;
  for (std::size_t i = n; i-- > 0;)
    if (!is_shell(procs[i].name)) out.push_back(procs[i].name);
  return out;
}

std::string Client::origin() const {
  auto cmds = commands();
  return label(app(), cmds.empty() ? std::string() : cmds.front());
}

std::string Client::describe() const { return label(app(), join(commands(), " → ")); }

namespace imp {

std::optional<std::pair<std::string, std::uint32_t>> parse_stat(std::string_view stat) {
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  std::string name(stat.substr(open + 1, close - open - 1));
  // After ")": " <state> <ppid> ..."
  std::string_view rest = stat.substr(close + 1);
  const auto token = [&rest]() {
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto start = rest.find_first_not_of(space);
    if (start == std::string_view::npos) return std::string_view();
    rest.remove_prefix(start);
    const auto end = std::min(rest.find_first_of(space), rest.size());
    const std::string_view t = rest.substr(0, end);
    rest.remove_prefix(end);
    return t;
  };
  const std::string_view state = token();
  const std::string_view ppid = token();
  if (state.empty() || ppid.empty()) return std::nullopt;
  auto parent = to_pid(ppid);
  if (!parent) return std::nullopt;
  return std::make_pair(lossy_utf8(name), *parent);
}

std::optional<std::string> desktop_name(std::string_view text) {
  bool in_entry = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (in_entry && line.starts_with("Name=")) {
      std::string_view v = line.substr(5);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      if (v.empty()) return std::nullopt;
      return lossy_utf8(v);
    }
    if (end == text.size()) break;
  }
  return std::nullopt;
}

std::optional<Entry> ProcTable::get(std::int64_t pid) const {
  if (pid < 0 || pid > 0x7fffffff) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  // One read of at most a page: the name and the parent come first, and the
  // file is produced whole by the kernel at the read. Taken directly, as it
  // is read for every process of every client's chain.
  std::array<char, 4096> text{};
  std::size_t got = 0;
  {
    const int fd = ::open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ssize_t n = 0;
    do n = ::read(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    got = static_cast<std::size_t>(n);
  }
  auto parsed = parse_stat(std::string_view(text.data(), got));
  if (!parsed) return std::nullopt;
  Entry e;
  e.proc.pid = static_cast<std::uint32_t>(pid);
  e.parent = parsed->second;
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink((dir + "/exe").c_str(), buf.data(), buf.size());
  if (n >= 1) {
    std::string_view path(buf.data(), static_cast<std::size_t>(n));
    // A deleted executable reads as "<path> (deleted)"; the name is still the file's.
    e.proc.path = lossy_utf8(path);
    const auto slash = e.proc.path->rfind('/');
    e.proc.name = slash == std::string::npos ? *e.proc.path : e.proc.path->substr(slash + 1);
  } else {
    e.proc.name = std::move(parsed->first);
  }
  return e;
}

std::optional<Launcher> ProcTable::launcher(std::uint32_t pid) const {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Read directly in chunks (at most 1 MiB), entries looked at as they
  // complete: an environment is read for every client.
  constexpr std::size_t kLimit = 1 << 20;
  std::optional<std::uint32_t> launched;
  std::optional<std::string> file;
  std::string env;
  std::size_t pos = 0;  // start of the first entry not looked at yet
  char buf[8192];
  bool end = false;
  while (!end && env.size() < kLimit) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, kLimit - env.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      end = true;
    } else {
      env.append(buf, static_cast<std::size_t>(n));
    }
    // Whole entries only, and the last partial one once the file has ended.
    while (pos < env.size()) {
      auto stop = env.find('\0', pos);
      if (stop == std::string::npos) {
        if (!end && env.size() < kLimit) break;
        stop = env.size();
      }
      std::string_view var(env.data() + pos, stop - pos);
      pos = stop + 1;
      if (var.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) launched = to_pid(var.substr(30));
      else if (var.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) file = std::string(var.substr(26));
    }
  }
  ::close(fd);
  if (!launched) return std::nullopt;
  Launcher l{*launched, std::nullopt};
  if (file && !file->empty() && file->front() == '/')
    if (auto text = read_file(*file, 1 << 16)) l.name = desktop_name(*text);
  return l;
}

}  // namespace imp

std::string Exe::key() const { return std::to_string(dev) + ":" + std::to_string(ino) + ":" + path; }

std::optional<Exe> exe_of(std::uint32_t pid) {
  if (pid == 0 || pid > 0x7fffffff) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // stat follows the magic link to the very file the process runs, even
  // when its name was removed or replaced since.
  struct stat st{};
  if (::stat(link.c_str(), &st) != 0) return std::nullopt;
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 1) return std::nullopt;
  return Exe{lossy_utf8(std::string_view(buf.data(), static_cast<std::size_t>(n))), static_cast<std::uint64_t>(st.st_dev),
             static_cast<std::uint64_t>(st.st_ino)};
}

Client chain(std::uint32_t pid, const imp::Table& table) {
  Client c;
  const std::uint32_t first = pid;
  while (pid > 1 && c.procs.size() < kMaxChain && !c.includes_pid(pid)) {
    auto e = table.get(static_cast<std::int32_t>(pid));
    if (!e) break;
    c.procs.push_back(std::move(e->proc));
    pid = e->parent;
  }
  if (!c.procs.empty()) c.launcher = table.launcher(first);
  return c;
}

Client chain(std::uint32_t pid) { return chain(pid, imp::ProcTable{}); }

}  // namespace zq::ssh::peer
