#pragma once
// The git command runner: the only place that starts `git`.
//
// Every child gets an argument list (never a shell), the null device as
// standard input, a session of its own, an environment that never waits for a
// person (no terminal prompt, no ask-pass unless a person is at hand), both
// output pipes drained on threads of their own, and a time limit after which
// its whole process group is killed. No run starts a program that the
// repository's own configuration names: fsmonitor and hooks are off, only
// the usual transports are allowed, and callers ask for the other program
// settings to be pinned (`RunOptions::pin_programs`), or for network runs the
// whole repository configuration to be vetted (`RunOptions::vet_config`). A
// credential goes only to its own origin, with TLS verified.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zq/core/secret_bytes.hpp>
#include <zq/gitops/error.hpp>

namespace zq::gitops {

// A user name and secret for one HTTPS origin, handed to a single git run
// through a one-shot credential helper. Neither ever appears on git's
// command line; the password's memory is wiped when the value is released.
struct Credential {
  std::string scope;  // "https://host[:port]", see url::credential_scope
  std::string username;
  core::SecretBytes password;
};

struct RunOptions {
  std::chrono::seconds timeout{60};
  const Credential* credential = nullptr;
  // A person is at hand: credential managers and ask-pass programs may ask.
  bool interactive = false;
  // The command can start programs the repository's config names (filters,
  // ssh and ask-pass commands, credential helpers): pin them to the user's
  // own first (one more short git run in `cwd`).
  bool pin_programs = false;
  // The run may sign in through our SSH agent: it carries a fresh token in
  // `kAgentTokenVar`, live until the run returns (see `is_live_agent_token`).
  bool agent_token = false;
  // The run reaches the network in `cwd`'s repository (fetch, pull): the
  // whole configuration is read first, and every key the repository sets
  // beyond a short list is overridden, or the run is refused
  // (`repo_config::vetted`). Takes the place of `pin_programs`.
  bool vet_config = false;
  // The remote (a name or an address) the run talks to, "" for the current
  // branch's: a credential is handed over only when this remote's address,
  // as git rewrites it, is the origin the credential was judged for.
  std::string remote;
};

// The variable that carries a run's agent token to the ssh git starts.
inline constexpr std::string_view kAgentTokenVar = "ZQ_GIT_AGENT_TOKEN";

// True while a run started with that token has not returned.
bool is_live_agent_token(std::string_view token);

struct Output {
  std::string stdout_text;  // invalid UTF-8 replaced by U+FFFD
};

template <class T>
using GitResult = std::expected<T, GitError>;

// The git executable chosen for this process.
struct Git {
  std::filesystem::path path;
  // `PATH` for children: git's folder first, then the search list. Absent
  // when a folder name holds ":" (children then inherit the application's).
  std::optional<std::string> path_env;

  // Finds git in the `PATH` value `path_var` (entries in order; an empty
  // entry, the current folder, is never searched), then in `extra_dirs` that
  // exist as folders and are not listed in `PATH`. The first regular file
  // named "git" (symbolic links followed) wins. Pure apart from reading the disk.
  static GitResult<Git> discover(std::string_view path_var,
                                 std::span<const std::filesystem::path> extra_dirs);

  // Runs git with `args` in `cwd` (the application's folder when absent) and
  // blocks until it ended or was killed at the limit. Success is exit status
  // 0; anything else is a GitError.
  GitResult<Output> run(const std::optional<std::filesystem::path>& cwd,
                        std::span<const std::string> args, const RunOptions& options) const;
  GitResult<Output> run(const std::optional<std::filesystem::path>& cwd,
                        std::initializer_list<std::string> args,
                        const RunOptions& options) const {
    return run(cwd, std::span<const std::string>(args.begin(), args.size()), options);
  }

  // Where the OpenSSH tool `name` ("ssh", "ssh-keyscan", "ssh-keygen") is
  // started from: beside git, else in <git's folder's parent>/usr/bin, else
  // the bare name looked up through `PATH`.
  std::filesystem::path open_ssh_tool(std::string_view name) const;
};

// The process-wide git: located on the first successful call from the
// application's `PATH`, /usr/local/bin and /usr/bin, then kept. A failed
// search is not remembered, so git installed later is found next time.
GitResult<Git> git();

// `git version`, trimmed (10 s limit, never interactive).
GitResult<std::string> git_version();

}  // namespace zq::gitops
