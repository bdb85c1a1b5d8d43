/*
 * Fetches the host keys an SSH server offers, turns them into known_hosts lines with fingerprints
 * to compare, and can append those lines to a file. A scan reduces the address to a host and
 * optional port, asks ssh for the effective configuration, collects keys with ssh-keyscan and
 * pipes the resulting lines through ssh-keygen. Each stage feeds the next, so the first failure
 * ends the scan with a message to show. Scanning writes nothing to known_hosts; that happens in a
 * separate call on the returned key, which leaves room for the user to decide in between. The
 * parsers take plain text and start no process.
 */
#include <zq/gitops/host_key.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include <zq/core/text_case.hpp>
#include <zq/core/unicode.hpp>
#include <zq/gitops/cmd.hpp>

#include "process.hpp"

namespace zq::gitops::host_key {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotSsh = "只有 SSH 地址需要确认主机密钥";
constexpr std::string_view kNoFingerprint = "无法计算主机密钥指纹";

// Changes only the bytes A to Z, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

std::string path_text(const fs::path& p) { return detail::lossy_utf8(p.native()); }

// A port: decimal 0..65535 with an optional leading "+".
std::optional<std::uint16_t> read_port(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // Five characters at most keep v at or below 99999, so the sum cannot overflow. "65536" passes
  // here and fails the range check below, while "000022" is refused for its length although its
  // value would fit.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Calls f with each line without its '\n'; a final newline adds no empty line, so "a\n\nb\n" gives
// "a", "" and "b". A '\r' stays in the line. The views point into text, which must outlive
// whatever f keeps of them.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string cannot_run(const fs::path& tool, const std::error_code& ec) {
  return fmt::format("无法运行 {}：{}。请确认已安装 OpenSSH 客户端", path_text(tool), ec.message());
}

// What a finished tool left behind.
struct ToolRun {
  // The raw wait status, not an exit code: it has to go through the W* macros, and a tool ended by
  // a signal is therefore not ok().
  int status = 0;
  std::string out;
  std::string err;
  bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Writes all of `bytes` to a pipe without the process dying of SIGPIPE when
// the reader is gone: the signal is blocked on this thread for the write and
// a pending one is taken back before the mask is restored.
std::error_code write_all(int fd, std::string_view bytes) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  std::error_code ec;
  // A pipe may take only part of the bytes, so the loop goes on with the rest until nothing is
  // left or a real error occurs; EINTR just repeats the call.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ec = std::error_code(errno, std::system_category());
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Only a broken pipe raises the signal, and it is taken back only if the caller had not blocked
  // SIGPIPE itself. Where it was blocked before, a pending one may be the caller's own and stays.
  if (ec == std::errc::broken_pipe && !sigismember(&old, SIGPIPE)) {
    // A zero timeout makes this a poll: with no signal pending it returns at once instead of
    // waiting for one.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ec;
}

// The step that failed, kept beside the error because the same system error needs a different
// message depending on where it happened. Write can occur only in a run that was given input.
struct ToolFailure {
  enum { Start, Write, Wait } stage;
  std::error_code ec;
};

// Runs a tool with the application's environment and no time limit.
std::expected<ToolRun, ToolFailure> run_tool(const fs::path& program, std::vector<std::string> args,
                                            std::optional<std::string_view> input = std::nullopt) {
  detail::Environment env = detail::Environment::inherited();
  detail::SpawnSpec spec{program, std::move(args), std::nullopt, input.has_value()};
  auto child = detail::spawn(spec, env);
  if (!child) return std::unexpected(ToolFailure{ToolFailure::Start, child.error()});
  std::error_code write_error;
  if (input) {
    write_error = write_all(child->stdin_fd.get(), *input);
    // Closing our end gives the tool its end of file. A tool that reads its input to the end would
    // otherwise keep waiting, and the wait below has no time limit.
    child->stdin_fd.reset();
  }
  auto ended = detail::wait_with_timeout(child->pid, std::nullopt);
  // One deadline covers both streams: a process that still holds the pipes after the tool has
  // ended can delay the result by about half a second in total.
  const auto deadline = detail::Clock::now() + std::chrono::milliseconds(500);
  ToolRun run;
  run.out = child->out.finish(deadline);
  run.err = child->err.finish(deadline);
  // Reported only now, so that the child has been waited for and its output collected even when
  // writing failed. It is checked before the wait error, so it wins when both occurred.
  if (write_error) return std::unexpected(ToolFailure{ToolFailure::Write, write_error});
  if (!ended) return std::unexpected(ToolFailure{ToolFailure::Wait, ended.error().io});
  run.status = ended->status;
  return run;
}

std::vector<std::string> fields_of(std::string_view line) { return core::split_white_space(line); }

}  // namespace

// True only when ssh refused the host without saying that a known key has changed. A changed key
// also ends in "host key verification failed", so the two "changed" tests must come first;
// otherwise a replaced key would be treated like a host seen for the first time.
bool is_unknown_host(const GitError& e) {
  if (e.kind != GitError::Kind::Failed) return false;
  const std::string text = ascii_lower(e.stderr_text);
  if (contains(text, "remote host identification has changed")) return false;
  if (contains(text, "host key for") && contains(text, "has changed")) return false;
  return contains(text, "host key verification failed");
}

std::optional<std::string> valid_host(std::string_view text) {
  // The name is later passed to ssh and ssh-keyscan as an argument of its own, where a leading '-'
  // would be read as an option.
  if (text.empty() || text.front() == '-') return std::nullopt;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) continue;  // ill-formed bytes are neither space nor control
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
    // White space separates the fields of a known_hosts line and a line break ends it, so a name
    // holding either would change the meaning of the entry built from it.
    if (core::is_white_space(static_cast<char32_t>(c))) return std::nullopt;
  }
  return std::string(text);
}

// Joins the program, the message and the first non-blank line of its error output, in that order.
// With nothing but blank output the last part is left out. Bytes that are not UTF-8 are converted
// first, since the text is meant for display.
std::string command_error(const fs::path& program, std::string_view stderr_bytes,
                          std::string_view message) {
  const std::string text = detail::lossy_utf8(stderr_bytes);
  std::optional<std::string_view> first;
  for_each_line(text, [&](std::string_view line) {
    line = core::trim_white_space(line);
    if (!first && !line.empty()) first = line;
  });
  if (first) return fmt::format("{}：{}", path_text(program), fmt::format("{}：{}", message, *first));
  return fmt::format("{}：{}", path_text(program), message);
}

// Accepts two forms. After an ssh scheme, "u@host:2222/a.git" gives the name "host" and port 2222;
// the short form "u@host:a.git" gives "host" and no port, because what follows its colon is a
// path. A missing port stays empty rather than becoming 22, so that the user's SSH configuration
// can still supply one.
std::optional<Address> read_address(std::string_view address) {
  const std::string_view text = core::trim_white_space(address);
  Address out;
  std::string_view name;
  if (const auto sep = text.find("://"); sep != std::string_view::npos) {
    if (ascii_lower(text.substr(0, sep)) != "ssh") return std::nullopt;
    std::string_view host = text.substr(sep + 3);
    host = host.substr(0, host.find('/'));
    // The path was cut off first, so an '@' in it does not count. The last '@' ends the user part,
    // which may hold one itself.
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    std::optional<std::string_view> port;
    // Brackets enclose an IPv6 address, whose own colons must not be taken for the port separator:
    // "[::1]:2222" gives "::1" and 2222. After the bracket only a port may follow.
    if (host.starts_with('[')) {
      const auto close = host.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      name = host.substr(1, close - 1);
      const std::string_view after = host.substr(close + 1);
      if (!after.empty()) {
        if (!after.starts_with(':')) return std::nullopt;
        port = after.substr(1);
      }
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
    } else {
      name = host;
    }
    // A colon with nothing behind it still sets port, to an empty text that read_port refuses, so
    // "host:" is an error and not a host without a port.
    if (port) {
      out.port = read_port(*port);
      if (!out.port) return std::nullopt;
    }
  } else {
    const auto colon = text.find(':');
    // A colon at index 0 leaves no name, and one at index 1 follows a single character, as in a
    // drive path like "C:\repo".
    if (colon == std::string_view::npos || colon < 2) return std::nullopt;
    const std::string_view before = text.substr(0, colon);
    // A slash before the first colon marks a local path such as "./a:b", not a host.
    if (before.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
    const auto at = before.rfind('@');
    name = at == std::string_view::npos ? before : before.substr(at + 1);
  }
  auto valid = valid_host(name);
  if (!valid) return std::nullopt;
  out.name = std::move(*valid);
  return out;
}

// Reads the "key value" lines of ssh -G, whose keys are lower case. The first value of a key wins.
// Host name and port are required and must be valid.
std::expected<SshTarget, std::string> read_ssh_config(std::string_view output) {
  const std::string text = detail::lossy_utf8(output);
  std::optional<std::string_view> hostname, port, alias;
  for_each_line(text, [&](std::string_view line) {
    const auto space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    const std::string_view value =
        space == std::string_view::npos ? std::string_view() : core::trim_white_space(line.substr(space + 1));
    if (key == "hostname" && !hostname) hostname = value;
    else if (key == "port" && !port) port = value;
    else if (key == "hostkeyalias" && !alias) alias = value;
  });
  SshTarget target;
  auto host = hostname ? valid_host(*hostname) : std::nullopt;
  if (!host) return std::unexpected(std::string("SSH 配置里没有有效的主机名"));
  target.hostname = std::move(*host);
  auto p = port ? read_port(*port) : std::nullopt;
  if (!p) return std::unexpected(std::string("SSH 配置里没有有效的端口"));
  target.port = *p;
  // An alias that is not a valid name is dropped without an error, and the target then counts as
  // having none.
  if (alias) target.alias = valid_host(*alias);
  return target;
}

std::vector<std::vector<std::string>> read_keyscan(std::string_view output) {
  const std::string text = detail::lossy_utf8(output);
  std::vector<std::vector<std::string>> lines;
  for_each_line(text, [&](std::string_view line) {
    line = core::trim_white_space(line);
    if (line.empty() || line.starts_with('#')) return;
    auto fields = fields_of(line);
    // A key line needs host, key type and key; shorter lines are skipped, so callers may index
    // fields 0 to 2 without checking.
    if (fields.size() >= 3) lines.push_back(std::move(fields));
  });
  return lines;
}

// A line such as "256 SHA256:abc some host (ED25519)" becomes "ED25519  SHA256:abc". The type is
// taken from the last field because the comment in the middle can have any number of words.
std::vector<std::string> read_fingerprints(std::string_view output) {
  const std::string text = detail::lossy_utf8(output);
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    const auto fields = fields_of(line);
    if (fields.size() < 2) return;
    std::string_view type = fields.back();
    while (!type.empty() && (type.front() == '(' || type.front() == ')')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == '(' || type.back() == ')')) type.remove_suffix(1);
    out.push_back(fmt::format("{}  {}", type, fields[1]));
  });
  return out;
}

// Follows the known_hosts notation: the bare name for port 22, "[host]:2222" for another port.
std::string known_hosts_pattern(std::string_view name, std::uint16_t port) {
  if (port == 22) return std::string(name);
  return fmt::format("[{}]:{}", name, port);
}

// For display, so the port is shown even when it is 22. Brackets are added only where the name's
// own colons would blur the port: "::1" with 22 becomes "[::1]:22".
std::string host_label(std::string_view name, std::uint16_t port) {
  if (contains(name, ":") && !name.starts_with('[')) return fmt::format("[{}]:{}", name, port);
  return fmt::format("{}:{}", name, port);
}

std::expected<HostKey, std::string> scan(std::string_view address) {
  // Checked before git is looked up, so an address that is not SSH gets its own message even where
  // git is not installed.
  if (!read_address(address)) return std::unexpected(std::string(kNotSsh));
  auto g = git();
  if (!g) return std::unexpected(g.error().message());
  const OpenSsh tools{g->open_ssh_tool("ssh"), g->open_ssh_tool("ssh-keyscan"),
                      g->open_ssh_tool("ssh-keygen")};
  return scan_with(address, tools);
}

std::expected<HostKey, std::string> scan_with(std::string_view address, const OpenSsh& tools) {
  const auto addr = read_address(address);
  if (!addr) return std::unexpected(std::string(kNotSsh));

  // The effective host name, port and alias, as the user's SSH config makes them.
  std::vector<std::string> g_args{"-G"};
  // Only a port written in the address is passed on; it then takes precedence over the configured
  // one.
  if (addr->port) g_args.insert(g_args.end(), {"-p", std::to_string(*addr->port)});
  g_args.push_back(addr->name);
  auto config_run = run_tool(tools.ssh, std::move(g_args));
  if (!config_run) return std::unexpected(cannot_run(tools.ssh, config_run.error().ec));
  if (!config_run->ok())
    return std::unexpected(command_error(tools.ssh, config_run->err, "无法读取 SSH 主机配置"));
  auto target = read_ssh_config(config_run->out);
  if (!target) return std::unexpected(target.error());

  // Connects to the configured host name, which may differ from the one in the address, with
  // ssh-keyscan's own limit of 8 seconds.
  auto keyscan_run = run_tool(tools.keyscan, {"-T", "8", "-p", std::to_string(target->port), target->hostname});
  if (!keyscan_run) return std::unexpected(cannot_run(tools.keyscan, keyscan_run.error().ec));
  // The exit status is not consulted: the scan counts as successful if at least one key line came
  // back, and the error output is used only when there is none.
  const auto lines = read_keyscan(keyscan_run->out);
  if (lines.empty()) {
    return std::unexpected(command_error(tools.keyscan, keyscan_run->err,
                                         fmt::format("无法获取 {} 的 SSH 主机密钥", target->hostname)));
  }

  const std::string& known_name = target->alias ? *target->alias : addr->name;
  const std::string pattern = known_hosts_pattern(known_name, target->port);
  HostKey key;
  // The scanned host field is replaced by the pattern; only key type and key are taken over.
  for (const auto& f : lines) key.entries.push_back(fmt::format("{} {} {}", pattern, f[1], f[2]));

  std::string joined;
  for (const auto& e : key.entries) {
    if (!joined.empty()) joined += '\n';
    joined += e;
  }
  auto keygen_run = run_tool(tools.keygen, {"-lf", "-"}, joined);
  if (!keygen_run) {
    const auto& f = keygen_run.error();
    switch (f.stage) {
      case ToolFailure::Start:
        return std::unexpected(cannot_run(tools.keygen, f.ec));
      case ToolFailure::Write:
        return std::unexpected(fmt::format("无法读取主机密钥指纹：{}", f.ec.message()));
      case ToolFailure::Wait:
        return std::unexpected(fmt::format("无法计算主机密钥指纹：{}", f.ec.message()));
    }
  }
  if (!keygen_run->ok()) return std::unexpected(command_error(tools.keygen, keygen_run->err, kNoFingerprint));
  key.fingerprints = read_fingerprints(keygen_run->out);
  // A key without a fingerprint gives the user nothing to compare, so it is an error even though
  // the tool reported success.
  if (key.fingerprints.empty()) return std::unexpected(std::string(kNoFingerprint));
  key.host = host_label(known_name, target->port);
  return key;
}

std::expected<void, std::string> HostKey::trust(const fs::path& known_hosts) const {
  const std::string shown = path_text(known_hosts);
  std::string existing;
  {
    detail::Fd fd(::open(known_hosts.c_str(), O_RDONLY | O_CLOEXEC));
    // A file that does not exist yet counts as empty; any other failure to open it stops here,
    // before anything is written.
    if (fd.get() < 0 && errno != ENOENT) {
      return std::unexpected(fmt::format("无法读取 {}：{}", shown, std::error_code(errno, std::system_category()).message()));
    }
    if (fd.get() >= 0) {
      char buf[8192];
      for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          return std::unexpected(fmt::format("无法读取 {}：{}", shown, std::error_code(errno, std::system_category()).message()));
        }
        if (n == 0) break;
        existing.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  std::vector<std::string_view> present;
  // Whole trimmed lines are compared, so an entry for the same key written differently, for
  // example with a hashed host name, does not count as present.
  for_each_line(existing, [&](std::string_view line) { present.push_back(core::trim_white_space(line)); });
  std::vector<std::string_view> wanted;
  for (const auto& e : entries) {
    if (std::find(present.begin(), present.end(), std::string_view(e)) != present.end()) continue;
    // Drops a repeat only directly after its twin: A, A, B becomes A, B.
    if (!wanted.empty() && wanted.back() == e) continue;
    wanted.push_back(e);
  }
  // With nothing to add, neither the folder nor the file is created or touched.
  if (wanted.empty()) return {};

  const fs::path folder = known_hosts.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("无法创建目录 {}：{}", path_text(folder), ec.message()));
  }
  // Reads errno, so it has to be called directly after the failing system call.
  auto write_failed = [&] {
    return std::unexpected(fmt::format("无法写入 {}：{}", shown, std::error_code(errno, std::system_category()).message()));
  };
  // O_APPEND puts each write at the current end, even if the file has grown since it was read. The
  // mode applies only when the file is created here.
  detail::Fd fd(::open(known_hosts.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return write_failed();
  std::string text;
  // Without this, the first new entry would be glued to an unfinished last line and spoil both.
  if (!existing.empty() && !existing.ends_with('\n')) text += '\n';
  for (std::string_view e : wanted) {
    text += e;
    text += '\n';
  }
  // Appended in one piece; a failure leaves what was written before it.
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return write_failed();
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace zq::gitops::host_key
