#pragma once
// The self-updater: finds newer releases in a signed manifest, announces
// each once, and replaces the running executable with a verified package.
//
//   manifest (HTTPS, ≤ 1 MiB): {"version", "notes", "pub_date",
//     "platforms": {"linux-<arch>": {"url", "signature"}}, "history"}
//   package: the application's single executable, signed with minisign
//     (prehashed Ed25519); its trusted comment names "version:<v>".
//
// One UpdateHub per run. The thread "updater" decides when an automatic
// check is due; `update_check`, `update_info`, `update_install`,
// `update_cancel` and `update_open_site` are its commands. Nothing
// unverified is ever written: the signature is checked on the bytes in
// memory before the new file exists.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <zq/app/cmd_error.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/json.hpp>
#include <zq/app/tray.hpp>
#include <zq/app/worker_loop.hpp>

namespace zq::app {

class App;
class CommandTable;

namespace updater {

// ---- semantic versions ----------------------------------------------------

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build metadata
};
// "1.2.3", "1.2.3-rc.1+build.5"; nothing for anything else ("0.7", "v1.0.0",
// leading zeros in numbers, empty identifiers).
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0: major, minor, patch, then pre-release (a release is greater than
// its pre-releases; numeric identifiers below alphanumeric ones). Build
// metadata is ignored: versions that differ only there are equal.
int compare(const SemVer& a, const SemVer& b);

// ---- minisign -------------------------------------------------------------

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};
struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> sig{};  // Ed25519 over BLAKE2b-512 of the package
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_sig{};  // over sig ‖ trusted comment
};
// The base64 text of a minisign public-key file (or of its bare key line).
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);
// The base64 text of a minisign signature file.
std::expected<Signature, std::string> parse_signature(std::string_view base64_file);
// Key id, package signature, global signature and the comment's
// "version:<version>". The error is a short text for the user.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const std::uint8_t> package, std::string_view version);

// ---- manifest and transport -----------------------------------------------

enum class ErrorKind { no_release, network, no_platform, signature, cancelled, other };
struct UpdateError {
  ErrorKind kind = ErrorKind::other;
  std::string text;  // the updater's own text of the error
};

// The offered update: what a check keeps until an installation.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  Json raw;  // the whole manifest
  std::string url;
  std::string signature;
};

// True when `url` starts with "https://" in any case.
bool is_https(std::string_view url);

// "linux-x86_64", "linux-aarch64": this build's key in "platforms".
std::string platform_key();

// The manifest's offer for `platform` when newer than `current`, none when
// not newer. A body that is no manifest is `no_release`; a newer version
// without this platform is `no_platform`.
std::expected<std::optional<Release>, UpdateError> read_manifest(std::string_view body, const SemVer& current,
                                                                 std::string_view platform);

struct ReleaseNotes {
  std::string version;
  std::optional<std::string> date;
  std::string notes;
};
struct Available {
  std::string version;
  std::optional<std::string> date;
  std::vector<ReleaseNotes> notes;
  Json to_json() const;
};
// The release date and the notes of the releases newer than `current`.
Available available(const Release& release, const SemVer& current);

// Time limits and caps of the two downloads; tests shorten them.
struct Limits {
  std::chrono::milliseconds manifest_total{30'000};
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds stall{60'000};  // longest time without data
  // The slowest download accepted: fewer than `min_rate_bytes` in any
  // `rate_window` ends it, so a server trickling bytes cannot keep the
  // updater busy for hours.
  std::uint64_t min_rate_bytes = 32 * 1024;
  std::chrono::milliseconds rate_window{30'000};
  std::size_t manifest_cap = 1024 * 1024;
  std::size_t package_cap = 256u * 1024 * 1024;
};

// One GET of `url`, https only (plain http to a loopback address too when
// `loopback_http`, for the stand-ins of the tests), following up to five
// redirects under the same rule (the scheme in any case). `total` of zero
// means no overall limit; the minimum rate of `limits` always applies.
// `on_chunk` gets each chunk's length and the announced size. A non-2xx
// status is a `network` error; setting `*cancel` ends the transfer within
// about a second as `cancelled`.
using ChunkFn = std::function<void(std::size_t, std::optional<std::uint64_t>)>;
std::expected<std::string, UpdateError> fetch(const std::string& url, std::chrono::milliseconds total,
                                              const Limits& limits, std::size_t cap, const ChunkFn& on_chunk,
                                              bool loopback_http = false,
                                              const std::atomic<bool>* cancel = nullptr);

// ---- installation on Linux --------------------------------------------------

// Why the executable at `target` cannot be replaced: a copy under /usr/
// (not /usr/local/) belongs to the package manager; a file or folder the
// user cannot write. None: it can.
std::optional<std::string> install_blocker(const std::filesystem::path& target);
// Writes `bytes` to a new file beside `target` (exclusive, 0755, flushed)
// and renames it over `target`.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes);
// Replaces this process with `target` run with `argv` (argv[0] included).
// Returns only when exec fails, with the reason.
std::string exec_restart(const std::filesystem::path& target, const std::vector<std::string>& argv);

// ---- the hub ----------------------------------------------------------------

enum class Phase : std::uint8_t { idle, checking, downloading, installing };

struct UpdaterConfig {
  std::string endpoint;  // the manifest's address
  std::string pubkey;    // base64 of the minisign public-key file
  // The executable to replace; none: the target of /proc/self/exe.
  std::optional<std::filesystem::path> target;
  std::string current;  // empty: the build's own version
  std::string site_url = "https://torvanel.app/#download";
  Limits limits;
  std::chrono::milliseconds first_wait{20'000};
  std::chrono::milliseconds period{600'000};
  std::chrono::milliseconds progress_gap{150};
  // Runs once the new executable is in place and the vault is locked; does
  // not return on success. The error is why the new one could not start.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> restart;
};

struct UpdateInfo {
  std::string current;
  std::optional<std::string> disabled;
  std::optional<std::string> install_blocked;
  Phase phase = Phase::idle;
  std::optional<std::int64_t> checked_at;
  std::optional<Available> available;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;
  Json to_json() const;
};

class UpdateHub : public UpdateHook {
 public:
  UpdateHub(App& app, UpdaterConfig config);
  ~UpdateHub() override;  // stop()
  // Ends the worker thread; no pass runs afterwards. Idempotent.
  void stop();
  UpdateHub(const UpdateHub&) = delete;
  UpdateHub& operator=(const UpdateHub&) = delete;

  void wake() override;
  UpdateInfo info();
  CmdResult<void> begin(Phase phase);
  CmdError fail(std::string_view context, const UpdateError& error);
  void progress(std::uint64_t downloaded, std::optional<std::uint64_t> total);
  std::optional<Release> pending();
  std::optional<tray::UpdateItem> tray_item();
  bool due();

  // One check; manual checks record a found version without a notification.
  boost::asio::awaitable<CmdResult<UpdateInfo>> check(bool manual);
  // Download, verify, replace, lock and restart.
  boost::asio::awaitable<CmdResult<void>> install();
  // The menu entry: an installation in the background, or the about page.
  void install_from_tray();
  // Stops a running package download; the installation then ends as
  // cancelled, with nothing written. False when no download runs.
  bool cancel();

  const UpdaterConfig& config() const noexcept { return config_; }
  std::filesystem::path target() const;

  // Starts the thread "updater".
  void start_thread();

 private:
  struct Inner {
    std::optional<std::int64_t> checked_at;
    std::optional<std::uint64_t> total;
    std::string current;
    std::optional<std::string> disabled;
    std::optional<std::string> install_blocked;
    std::optional<Available> available;
    std::optional<std::string> error;
    std::uint64_t downloaded = 0;
    Phase phase = Phase::idle;
    std::optional<Release> pending;
    std::int64_t next_due = 0;
  };
  UpdateInfo info_locked() const;
  void changed();  // "update-changed" and the menu-bar icon
  void announce(const std::string& version, bool toast);
  void pass();  // the thread's: a check when one is due

  App& app_;
  UpdaterConfig config_;
  std::optional<SemVer> current_;
  std::mutex mutex_;
  Inner inner_;
  // Set by cancel() while downloading; cleared by begin(). Read by the
  // transfer without the mutex.
  std::atomic<bool> cancel_{false};
  WorkerLoop loop_;
};

// Creates the hub and registers it as UpdateHub and UpdateHook; with
// `thread`, starts the thread "updater".
std::shared_ptr<UpdateHub> spawn(App& app, UpdaterConfig config, bool thread = true);

// update_check, update_info, update_install, update_cancel, update_open_site.
void add_update_commands(CommandTable& table);

}  // namespace updater
}  // namespace zq::app
