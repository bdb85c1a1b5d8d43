#include <zq/gitops/cmd.hpp>

#include <sys/random.h>
#include <sys/wait.h>
#include <unicode/utf8.h>

#include <algorithm>

#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <set>

#include <zq/core/unicode.hpp>
#include <zq/gitops/repo_config.hpp>
#include <zq/gitops/url.hpp>

#include "process.hpp"

namespace zq::gitops {
namespace fs = std::filesystem;

namespace {

// The helper git asks for the credential of one origin: it answers "get"
// from the child's environment, so the secret never reaches an argument list.
constexpr std::string_view kCredentialHelper =
    R"(!f() { test "$1" = get || exit 0; echo "username=$ZQ_GIT_USERNAME"; echo "password=$ZQ_GIT_PASSWORD"; }; f)";

// Folders searched after the application's PATH (when present and not listed).
const fs::path kExtraDirs[] = {"/usr/local/bin", "/usr/bin"};

constexpr std::size_t kSummaryChars = 300;

std::vector<std::string> split_path_var(std::string_view path_var) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path_var.size()) {
    const std::size_t end = std::min(path_var.find(':', start), path_var.size());
    out.emplace_back(path_var.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // symbolic links followed
}

// The first `n` characters of UTF-8 text (an ill-formed sequence counts as one).
std::string_view first_chars(std::string_view utf8, std::size_t n, bool& cut) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto len = static_cast<std::int32_t>(utf8.size());
  std::int32_t i = 0;
  for (std::size_t k = 0; k < n && i < len; ++k) U8_FWD_1(s, i, len);
  cut = i < len;
  return utf8.substr(0, static_cast<std::size_t>(i));
}

std::optional<Git> g_git;
std::mutex g_git_mutex;

// Given to every run, before anything else: no fsmonitor and no hooks (the
// repository's or the user's).
const std::vector<std::string> kGuardArgs = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};

// Only the usual transports, whatever any configuration allows (no "ext::" or
// other helper protocol a repository's remote could name).
constexpr std::string_view kProtocols = "https:http:ssh:git:file";
constexpr std::string_view kProtocolsButGit = "https:http:ssh:file";

std::mutex g_tokens_mutex;
std::set<std::string, std::less<>> g_tokens;

// A token registered for the life of one run.
class AgentToken {
 public:
  AgentToken() {
    unsigned char raw[16];
    std::size_t got = 0;
    while (got < sizeof raw) {
      const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    for (unsigned char b : raw) text_ += fmt::format("{:02x}", b);
    std::lock_guard lock(g_tokens_mutex);
    g_tokens.insert(text_);
  }
  ~AgentToken() {
    std::lock_guard lock(g_tokens_mutex);
    g_tokens.erase(text_);
  }
  AgentToken(const AgentToken&) = delete;
  AgentToken& operator=(const AgentToken&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The environment every git child gets on top of the application's.
// The credential is added once the run is known to use it for its own origin.
detail::Environment git_environment(const Git& g, const RunOptions& options) {
  detail::Environment env = detail::Environment::inherited();
  env.set("GIT_TERMINAL_PROMPT", "0");
  env.set("GIT_OPTIONAL_LOCKS", "0");
  env.set("GIT_ALLOW_PROTOCOL", kProtocols);
  env.set("LC_ALL", "C");
  env.remove("GIT_DIR");
  env.remove("GIT_WORK_TREE");
  env.remove("GIT_INDEX_FILE");
  // ssh would ask a desktop's ask-pass program about an unknown host key
  // (and ask again without end when it answers neither yes nor no); with this
  // it fails at once and the host-key trust flow takes over.
  env.set("SSH_ASKPASS_REQUIRE", "never");
  if (!options.interactive) {
    env.set("GCM_INTERACTIVE", "never");
    // Git would call a desktop's SSH_ASKPASS for HTTPS credentials despite
    // GIT_TERMINAL_PROMPT; an empty GIT_ASKPASS stops that search.
    env.set("GIT_ASKPASS", "");
  }
  if (g.path_env) env.set("PATH", *g.path_env);
  return env;
}

// The proxy git would take from the environment for an https address.
std::string env_proxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (const char* v = std::getenv(name)) return v;
  return {};
}

}  // namespace

std::string GitError::message() const {
  switch (kind) {
    case Kind::NotFound:
      return "没有找到 git，请先安装 Git 并确认它在 PATH 中";
    case Kind::Timeout:
      return fmt::format("超过 {} 秒没有完成，已终止", limit.count());
    case Kind::Failed:
      return summarize(stderr_text, code);
    case Kind::Io:
      return io.message();
    case Kind::Refused:
      // An insteadOf key may hold an address with a password in it.
      return fmt::format("仓库自己的 git 配置设置了 {}，无法安全地覆盖，已拒绝执行", url::redact(key));
  }
  return {};
}

std::string summarize(std::string_view stderr_text, std::optional<std::int32_t> code) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < stderr_text.size()) {
    std::size_t end = stderr_text.find('\n', start);
    if (end == std::string_view::npos) end = stderr_text.size();
    std::string_view line = stderr_text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_white_space(line);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  std::vector<std::string_view> kept;
  for (std::string_view line : lines) {
    if (line.starts_with("fatal:") || line.starts_with("error:") || line.starts_with("ERROR:")) {
      kept.push_back(line);
      if (kept.size() == 2) break;
    }
  }
  if (kept.empty() && !lines.empty()) {
    kept.assign(lines.size() >= 2 ? lines.end() - 2 : lines.begin(), lines.end());
  }
  std::string joined;
  for (std::string_view line : kept) {
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  if (joined.empty()) {
    return fmt::format("git 执行失败（退出码 {}）", code ? std::to_string(*code) : std::string("?"));
  }
  // Addresses in git's messages may carry a token; the summary is shown and logged.
  joined = url::redact(joined);
  bool cut = false;
  std::string out(first_chars(joined, kSummaryChars, cut));
  if (cut) out += "…";
  return out;
}

GitResult<Git> Git::discover(std::string_view path_var, std::span<const fs::path> extra_dirs) {
  const std::vector<std::string> entries = split_path_var(path_var);
  std::vector<fs::path> search;
  for (const auto& e : entries) {
    // An empty entry would mean "the current folder": git is never taken from there.
    if (!e.empty()) search.emplace_back(e);
  }
  for (const auto& dir : extra_dirs) {
    std::error_code ec;
    const bool listed = std::find(search.begin(), search.end(), dir) != search.end();
    if (!listed && fs::is_directory(dir, ec)) search.push_back(dir);
  }
  for (const auto& dir : search) {
    const fs::path candidate = dir / "git";
    if (!is_file(candidate)) continue;
    // Children look up git's helpers and ssh in git's folder first.
    std::vector<fs::path> folders{candidate.parent_path()};
    for (const auto& d : search)
      if (std::find(folders.begin(), folders.end(), d) == folders.end()) folders.push_back(d);
    Git g{candidate, std::string()};
    for (const auto& f : folders) {
      if (f.native().find(':') != std::string::npos) {
        g.path_env.reset();
        break;
      }
      if (!g.path_env->empty()) *g.path_env += ':';
      *g.path_env += f.native();
    }
    return g;
  }
  return std::unexpected(GitError::NotFound());
}

namespace {

GitResult<Output> run_child(const detail::SpawnSpec& spec, detail::Environment& env, std::chrono::seconds limit) {
  auto child = detail::spawn(spec, env);
  if (!child) return std::unexpected(GitError::Io(child.error()));
  auto ended = detail::wait_with_timeout(child->pid, limit);
  if (!ended) {
    // The readers are left behind; their threads end when the pipes close.
    if (ended.error().what == detail::WaitFailure::TimedOut) return std::unexpected(GitError::Timeout(limit));
    return std::unexpected(GitError::Io(ended.error().io));
  }
  // A background process may hold the pipes open: collect for 500 ms at most.
  const auto deadline = detail::Clock::now() + std::chrono::milliseconds(500);
  std::string out = child->out.finish(deadline);
  std::string err = child->err.finish(deadline);
  const int status = ended->status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Output{std::move(out)};
  return std::unexpected(GitError::Failed(std::move(err), detail::exit_code(status)));
}

}  // namespace

GitResult<Output> Git::run(const std::optional<fs::path>& cwd, std::span<const std::string> args,
                           const RunOptions& options) const {
  detail::SpawnSpec spec{path, kGuardArgs, cwd, false};
  detail::Environment env = git_environment(*this, options);
  const Credential* credential = options.credential;
  if (options.vet_config) {
    detail::SpawnSpec ask = spec;
    for (const char* a : {"config", "--show-scope", "--null", "--list"}) ask.args.emplace_back(a);
    auto listed = run_child(ask, env, options.timeout);
    if (!listed) return std::unexpected(listed.error());
    const auto pins =
        repo_config::vetted(repo_config::parse(listed->stdout_text), {env_proxy(), credential != nullptr});
    if (!pins) return std::unexpected(GitError::Refused(pins.error()));
    spec.args.insert(spec.args.end(), pins->args.begin(), pins->args.end());
    if (!pins->git_protocol) env.set("GIT_ALLOW_PROTOCOL", kProtocolsButGit);
  } else if (options.pin_programs) {
    detail::SpawnSpec ask = spec;
    for (const char* a : {"config", "--show-scope", "--null", "--get-regexp"}) ask.args.emplace_back(a);
    ask.args.emplace_back(repo_config::kProgramKeys);
    auto found = run_child(ask, env, options.timeout);
    if (found) {
      const auto pins = repo_config::pinned(repo_config::parse(found->stdout_text));
      spec.args.insert(spec.args.end(), pins.args.begin(), pins.args.end());
      if (!pins.git_protocol) env.set("GIT_ALLOW_PROTOCOL", kProtocolsButGit);
    } else if (found.error().kind != GitError::Kind::Failed || found.error().code != 1) {  // 1: none set
      return std::unexpected(found.error());
    }
  }
  if (credential != nullptr && !options.vet_config) {
    // No repository to vet (a clone): TLS is still verified.
    for (const char* a : {"-c", "http.sslverify=true"}) spec.args.emplace_back(a);
  }
  if (credential != nullptr) {
    // The address the run really talks to, after the user's insteadOf
    // rewrites: the secret goes only to the origin it was judged for.
    detail::SpawnSpec where = spec;
    for (const char* a : {"ls-remote", "--get-url"}) where.args.emplace_back(a);
    if (!options.remote.empty()) {
      where.args.emplace_back("--");
      where.args.push_back(options.remote);
    }
    auto got = run_child(where, env, options.timeout);
    if (!got || url::credential_scope(core::trim_white_space(got->stdout_text)) != credential->scope)
      credential = nullptr;  // the run goes on without it, and fails by itself if it needs one
  }
  if (credential != nullptr) {
    env.set("ZQ_GIT_USERNAME", credential->username);
    env.set("ZQ_GIT_PASSWORD", credential->password.view());
    env.remove("GIT_SSL_NO_VERIFY");
    const std::string key = "credential." + credential->scope + ".helper=";
    // The empty helper clears those configured elsewhere for this origin.
    for (const std::string& a : {std::string("-c"), key, std::string("-c"), key + std::string(kCredentialHelper)})
      spec.args.push_back(a);
  }
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  std::optional<AgentToken> token;
  if (options.agent_token) {
    token.emplace();
    env.set(std::string(kAgentTokenVar), token->text());
  }
  return run_child(spec, env, options.timeout);
}

bool is_live_agent_token(std::string_view token) {
  if (token.empty()) return false;
  std::lock_guard lock(g_tokens_mutex);
  return g_tokens.contains(token);
}

fs::path Git::open_ssh_tool(std::string_view name) const {
  const fs::path dir = path.parent_path();
  if (dir.empty()) return fs::path(name);
  const fs::path beside = dir / name;
  if (is_file(beside)) return beside;
  const fs::path parent = dir.has_relative_path() ? dir.parent_path() : dir;
  const fs::path in_usr = parent / "usr" / "bin" / name;
  if (is_file(in_usr)) return in_usr;
  return fs::path(name);
}

GitResult<Git> git() {
  {
    std::lock_guard lock(g_git_mutex);
    if (g_git) return *g_git;
  }
  const char* path_var = std::getenv("PATH");
  auto found = Git::discover(path_var != nullptr ? path_var : "", kExtraDirs);
  if (!found) return found;
  std::lock_guard lock(g_git_mutex);
  if (!g_git) g_git = std::move(*found);  // the first value stored wins
  return *g_git;
}

GitResult<std::string> git_version() {
  auto g = git();
  if (!g) return std::unexpected(g.error());
  auto out = g->run(std::nullopt, {"version"}, RunOptions{std::chrono::seconds(10), nullptr, false});
  if (!out) return std::unexpected(out.error());
  return std::string(core::trim_white_space(out->stdout_text));
}

}  // namespace zq::gitops
