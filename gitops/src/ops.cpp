/*
 * Runs the git program to fetch, pull, clone and inspect local repositories, and finds
 * repositories on disk. The operations that change something return an Outcome: conditions the
 * user can settle, such as uncommitted files or a missing upstream, become skipped with a reason,
 * and other errors become failed. They test the folder first, so a refusal costs no network run.
 * Short local questions go through quiet, which carries no credential, while network runs take
 * their options from with_auth. No state is kept between calls; what pull needs to compare is read
 * from git before and after its run.
 */
#include <zq/gitops/ops.hpp>

#include <algorithm>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <zq/core/unicode.hpp>
#include <zq/gitops/host_key.hpp>
#include <zq/gitops/url.hpp>

#include "process.hpp"

namespace zq::gitops::ops {
namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

// Limits for one git run, not for a whole operation: a fetch over three remotes may take three
// times kFetchLimit. pull uses kFetchLimit too.
constexpr seconds kCloneLimit{3600};
constexpr seconds kFetchLimit{300};
constexpr seconds kQueryLimit{60};
// Counts folders taken off the stack in scan, not the entries seen inside them.
constexpr std::size_t kScanFolderLimit = 20000;
// Folders that never hold a user's repositories but can hold thousands of folders.
constexpr std::string_view kScanSkipped[] = {"node_modules", "target", "vendor", "build", "dist",
                                             "Pods", "Library", "AppData", "DerivedData"};

std::string text_of(const fs::path& p) { return detail::lossy_utf8(p.native()); }

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The preconditions of fetch and pull; the located git when they hold.
std::expected<Git, Outcome> check_work_tree(const fs::path& folder) {
  // Tested before is_repo, which is also false for a folder that does not exist and would give the
  // reason not_repo instead of missing.
  if (!is_dir(folder))
    return std::unexpected(Outcome::skipped(SkipReason::missing, fmt::format("本地路径不存在：{}", text_of(folder))));
  if (!is_repo(folder))
    return std::unexpected(Outcome::skipped(SkipReason::not_repo, fmt::format("不是 git 仓库：{}", text_of(folder))));
  auto g = git();
  if (!g) return std::unexpected(Outcome::failed(g.error()));
  return *g;
}

// Network runs in a repository: its own configuration vetted, a credential
// only for `remote`'s own origin, and a token that lets our agent tell this
// run's ssh from anything else that asks.
RunOptions with_auth(seconds limit, const Auth& auth, std::string remote) {
  // Filled by position, so a change in the order of RunOptions' fields must be carried over here
  // and to the other places that list them.
  return RunOptions{limit, auth.credential, auth.interactive, false, true, true, std::move(remote)};
}

// The upload-pack program on the far side: our own text on the command line,
// never the one a repository's remote names (for a local remote it runs here).
const std::string kUploadPack = "--upload-pack=git-upload-pack";

// A directory that can be listed and holds nothing.
bool is_empty_dir(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return false;
  fs::directory_iterator it(p, ec);
  // A failed open also leaves the iterator at the end, so ec has to be checked first or an
  // unreadable folder would pass for an empty one.
  return !ec && it == fs::directory_iterator();
}

}  // namespace

std::string_view name(SkipReason r) {
  // Indexed by the enumerator's value: the table must keep the enum's order, and a new enumerator
  // needs its text at the same place. The same holds for the two tables below.
  static constexpr std::string_view names[] = {"dirty", "diverged", "detached", "no_upstream", "missing",
                                               "not_repo", "target_not_empty", "busy", "not_cloned"};
  return names[static_cast<std::size_t>(r)];
}

std::string_view name(Outcome::Kind k) {
  static constexpr std::string_view names[] = {"updated", "up_to_date", "fetched", "cloned",
                                               "linked", "skipped", "failed"};
  return names[static_cast<std::size_t>(k)];
}

std::string_view name(LocalState s) {
  static constexpr std::string_view names[] = {"ok", "missing", "not_repo"};
  return names[static_cast<std::size_t>(s)];
}

std::string Outcome::to_json() const {
  nlohmann::ordered_json j;
  j["kind"] = name(kind);
  if (kind == Kind::updated) j["commits"] = commits;
  if (kind == Kind::skipped) j["reason"] = name(reason);
  if (kind == Kind::skipped || kind == Kind::failed) j["message"] = message;
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw on them.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string Inspect::to_json() const {
  // An absent value is written as null, so the keys are present even when the folder is no
  // repository.
  auto text = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["path"] = path;
  j["is_repo"] = is_repo;
  j["remote_url"] = text(remote_url);
  j["branch"] = text(branch);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One local question to git, answered with its trimmed standard output. Success with an empty
// string and an error are different answers, and callers such as remote_url rely on that.
GitResult<std::string> quiet(const fs::path& folder, std::initializer_list<std::string> args) {
  auto g = git();
  if (!g) return std::unexpected(g.error());
  auto out = g->run(folder, args, RunOptions{kQueryLimit, nullptr, false});
  if (!out) return std::unexpected(out.error());
  return std::string(core::trim_white_space(out->stdout_text));
}

GitResult<status::RepoStatus> status(const fs::path& folder) {
  auto g = git();
  if (!g) return std::unexpected(g.error());
  // Not asked through quiet, because the parser gets the output untrimmed. --branch adds the
  // header lines with the commit, branch and upstream that pull depends on.
  auto out = g->run(folder, {"status", "--porcelain=v2", "--branch"}, RunOptions{kQueryLimit, nullptr, false, true});
  if (!out) return std::unexpected(out.error());
  return status::parse(out->stdout_text);
}

// Recognises git's English wording in either case, as in "Not possible to fast-forward, aborting."
// Only ASCII letters are lowered.
bool is_diverged(std::string_view git_stderr) {
  std::string text(git_stderr);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text.find("not possible to fast-forward") != std::string::npos ||
         text.find("diverging branches") != std::string::npos;
}

// Fetches the remotes one after another. A failing remote does not stop the rest; the first error
// is reported once all were tried. A repository without remotes counts as fetched.
Outcome fetch(const fs::path& folder, const Auth& auth) {
  auto g = check_work_tree(folder);
  if (!g) return g.error();
  // One run per remote: "fetch --all" with several remotes starts a fetch
  // per remote without passing our upload-pack on.
  auto names = quiet(folder, {"remote"});
  if (!names) return Outcome::failed(names.error());
  // git exits with an error when no key matches, which here means that nothing is skipped. --bool
  // turns spellings such as "yes" or "1" into "true". The added newlines let the loop match whole
  // lines: without the leading one, remote "b" would also match the line of a remote called
  // "remote.b".
  const std::string skipped =
      "\n" + quiet(folder, {"config", "--bool", "--get-regexp", R"(^remote\..*\.skipfetchall$)"}).value_or("") + "\n";
  std::optional<GitError> first_error;
  std::size_t start = 0;
  const std::string& list = *names;
  while (start < list.size()) {
    // The last line has no newline, so find gives npos and min cuts it to the size. For
    // "origin\nfork" (11 characters) end is 6, then 11, and start becomes 12, which ends the loop.
    std::size_t end = std::min(list.find('\n', start), list.size());
    std::string name = list.substr(start, end - start);
    start = end + 1;
    if (name.ends_with('\r')) name.pop_back();
    if (name.empty()) continue;
    if (skipped.find("\nremote." + name + ".skipfetchall true\n") != std::string::npos) continue;
    // The two -c settings keep the fetch from starting housekeeping afterwards. "--" makes git
    // read the name as a remote even if it begins with a dash.
    auto out = g->run(folder,
                      {"-c", "gc.auto=0", "-c", "maintenance.auto=false", "fetch", "--prune", kUploadPack,
                       "--no-recurse-submodules", "--", name},
                      with_auth(kFetchLimit, auth, name));
    if (!out && !first_error) first_error = out.error();
  }
  if (first_error) return Outcome::failed(*first_error);
  return Outcome::fetched();
}

// Only ever moves the branch forward. Conflicts, uncommitted changes, a detached HEAD and a
// missing upstream are turned away before the network is used.
Outcome pull(const fs::path& folder, const Auth& auth) {
  auto g = check_work_tree(folder);
  if (!g) return g.error();
  auto st = ops::status(folder);
  if (!st) return Outcome::failed(st.error());
  // Untracked files do not block a pull; git itself refuses to overwrite them.
  if (st->conflicted > 0)
    return Outcome::skipped(SkipReason::dirty, fmt::format("有 {} 个文件处于冲突状态", st->conflicted));
  if (const std::uint64_t changed = std::uint64_t{st->staged} + st->modified; changed > 0)
    return Outcome::skipped(SkipReason::dirty, fmt::format("有 {} 个文件未提交", changed));
  if (!st->branch) return Outcome::skipped(SkipReason::detached, "不在任何分支上（游离 HEAD）");
  // Must follow the branch check, since the message dereferences branch.
  if (!st->upstream)
    return Outcome::skipped(SkipReason::no_upstream, fmt::format("分支 {} 没有设置上游分支", *st->branch));

  // The flags override settings such as pull.rebase and merge.verifySignatures. No remote is
  // named, so git uses the branch's upstream.
  auto out = g->run(folder, {"pull", "--ff-only", "--no-rebase", "--no-verify-signatures", "--no-recurse-submodules", kUploadPack},
                    with_auth(kFetchLimit, auth, ""));
  if (!out) {
    const GitError& e = out.error();
    // Untracked files passed the checks above; if one stands in the way, git's refusal is turned
    // into a dirty skip here.
    if (e.kind == GitError::Kind::Failed) {
      if (is_diverged(e.stderr_text)) return Outcome::skipped(SkipReason::diverged, "本地和远程各有新提交，无法快进");
      if (e.stderr_text.find("would be overwritten") != std::string::npos)
        return Outcome::skipped(SkipReason::dirty, "拉取会覆盖本地未提交的文件");
    }
    return Outcome::failed(e);
  }
  auto head = quiet(folder, {"rev-parse", "HEAD"});
  // Compares HEAD with the commit status reported before the pull. An unreadable HEAD also counts
  // as up to date, as the pull itself succeeded.
  if (!head || (st->oid && *st->oid == *head)) return Outcome::up_to_date();
  // "old..new" counts commits reachable from the new HEAD but not the old one. A branch without
  // commits before the pull has no oid, so the whole history is counted.
  const std::string range = st->oid ? fmt::format("{}..{}", *st->oid, *head) : *head;
  std::uint32_t commits = 0;
  if (auto count = quiet(folder, {"rev-list", "--count", range})) {
    std::uint64_t v = 0;
    bool ok = !count->empty();
    for (char c : *count) {
      // v is at most UINT32_MAX before each step, so v * 10 + 9 fits in 64 bits. "4294967296"
      // exceeds the limit at its last digit, and commits stays 0 while the outcome is still
      // updated.
      if (c < '0' || c > '9' || (v = v * 10 + static_cast<std::uint64_t>(c - '0')) > UINT32_MAX) {
        ok = false;
        break;
      }
    }
    if (ok) commits = static_cast<std::uint32_t>(v);
  }
  return Outcome::updated(commits);
}

// Clones into target, or reports linked when a repository with the same remote is already there.
// An SSH host that is not known yet leads to one question and at most one retry.
Outcome clone_impl(std::string_view url, const fs::path& target, const Auth& auth,
                   const OnUnknownHost& on_unknown_host) {
  // Even after "--" git would take such a text for a local path, never an address.
  if (url.starts_with('-')) return Outcome::failed(fmt::format("远程地址无效：{}", url::redact(url)));
  // The clone runs without a working folder of its own, so a relative path would depend on where
  // this process was started.
  if (!target.is_absolute())
    return Outcome::failed(fmt::format("目标路径必须是绝对路径：{}", text_of(target)));

  std::error_code ec;
  const fs::file_status st = fs::status(target, ec);
  // An existing empty folder falls through to the clone. A target that is absent or cannot be
  // examined goes to the else branch, which creates its parents.
  if (!ec && fs::exists(st)) {
    if (!is_empty_dir(target)) {
      if (is_repo(target)) {
        if (auto existing = remote_url(target); existing && url::same_repo(*existing, url))
          return Outcome::linked();
      }
      return Outcome::skipped(SkipReason::target_not_empty, fmt::format("目标目录非空：{}", text_of(target)));
    }
  } else if (const fs::path parent = target.parent_path(); !parent.empty()) {
    // The target itself is left for git to create.
    std::error_code mk;
    fs::create_directories(parent, mk);
    if (mk) return Outcome::failed(fmt::format("无法创建目录 {}：{}", text_of(parent), mk.message()));
  }

  auto g = git();
  if (!g) return Outcome::failed(g.error());
  const std::vector<std::string> args{"clone", kUploadPack, "--", std::string(url), target.native()};
  RunOptions options = with_auth(kCloneLimit, auth, std::string(url));
  options.vet_config = false;  // no repository config yet
  auto out = g->run(std::nullopt, args, options);
  if (out) return Outcome::cloned();
  // Asking needs a callback, an interactive run and git's error being about an unknown host;
  // otherwise the first error stands.
  if (!on_unknown_host || !auth.interactive || !host_key::is_unknown_host(out.error()))
    return Outcome::failed(out.error());

  // Three answers: an error fails the clone, false means the user declined, and true repeats the
  // same command with a fresh time limit.
  auto trusted = on_unknown_host();
  if (!trusted) return Outcome::failed(trusted.error());
  if (!*trusted) return Outcome::failed("已取消 Clone：没有信任这台服务器的 SSH 主机密钥，known_hosts 未修改");
  auto again = g->run(std::nullopt, args, options);
  if (again) return Outcome::cloned();
  return Outcome::failed(again.error());
}

std::optional<std::string> remote_url(const fs::path& folder) {
  // An unset key makes git exit with an error, which leads to the first listed remote below. A key
  // that is set but empty ends the search instead.
  if (auto origin = quiet(folder, {"config", "--get", "remote.origin.url"})) {
    if (origin->empty()) return std::nullopt;
    return *origin;
  }
  auto remotes = quiet(folder, {"remote"});
  if (!remotes || remotes->empty()) return std::nullopt;
  std::string first = remotes->substr(0, remotes->find('\n'));
  if (first.ends_with('\r')) first.pop_back();
  // A name read as an option would change what git does.
  if (first.empty() || first.starts_with('-')) return std::nullopt;
  auto address = quiet(folder, {"remote", "get-url", first});
  if (!address) return std::nullopt;
  return *address;
}

Inspect inspect(const fs::path& folder) {
  Inspect out;
  out.path = text_of(folder);
  out.is_repo = is_dir(folder) && is_repo(folder);
  if (!out.is_repo) return out;
  if (auto address = remote_url(folder)) out.remote_url = url::redact(*address);
  // git prints nothing for a detached HEAD, so branch then stays unset.
  if (auto branch = quiet(folder, {"branch", "--show-current"}); branch && !branch->empty())
    out.branch = *branch;
  return out;
}

LocalState local_state(const fs::path& folder) {
  // A path that leads to a file is reported as missing too.
  if (!is_dir(folder)) return LocalState::missing;
  return is_repo(folder) ? LocalState::ok : LocalState::not_repo;
}

// Looks for any ".git" entry without running git: linked work trees and submodules have a file
// there, not a folder. A bare repository has none and gives false.
bool is_repo(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / ".git", ec);
}

// Walks depth first and does not enter a repository it finds, so nested ones are not listed. The
// root has depth 0: with max_depth 1 only its direct children are tested.
std::vector<fs::path> scan(const fs::path& root, unsigned max_depth) {
  if (is_repo(root)) return {root};
  std::vector<fs::path> found;
  std::vector<std::pair<fs::path, unsigned>> stack{{root, 0}};
  std::size_t taken = 0;
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    // Past the limit the remaining stack is emptied without reading folders, and what was found so
    // far is still returned.
    if (++taken > kScanFolderLimit) continue;
    if (depth >= max_depth) continue;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    std::vector<fs::path> kept;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // Kept apart from ec, so an entry whose type cannot be read is passed over without ending
      // the loop.
      std::error_code type_ec;
      // The entry's own type: a symbolic link to a folder is not followed.
      if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
      const std::string name = it->path().filename().native();
      if (name.starts_with('.')) continue;
      if (std::find(std::begin(kScanSkipped), std::end(kScanSkipped), name) != std::end(kScanSkipped)) continue;
      kept.push_back(it->path());
    }
    std::sort(kept.begin(), kept.end());
    // Pushed in reverse so that they are popped in name order: a, b, c go in as c, b, a. With the
    // folder limit, this order decides which folders are reached.
    for (auto entry = kept.rbegin(); entry != kept.rend(); ++entry) {
      if (is_repo(*entry)) found.push_back(*entry);
      else stack.emplace_back(*entry, depth + 1);
    }
  }
  // Repositories are recorded when their parent is read, so "b" can precede "a/x"; sorting puts
  // them in path order.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace zq::gitops::ops
