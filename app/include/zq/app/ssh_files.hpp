#pragma once
// The SSH key-files mode: the offered keys written as ordinary key files in
// ~/.ssh (with .pub companions), what they displaced moved aside and back,
// a marked block of IdentityFile lines in ~/.ssh/config for names ssh does
// not try by itself, and the manifest ssh-files.json beside the vault that
// records all of it.
//
// A worker thread runs one pass per batch of pokes; a pass changes files only
// while the vault is unlocked and the SSH mode is "files". Leaving the mode
// runs cleanup.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zq/app/hooks.hpp>
#include <zq/app/json.hpp>
#include <zq/app/worker_loop.hpp>
#include <zq/core/secret_bytes.hpp>

namespace zq::app {

class App;

namespace ssh_files {

inline constexpr const char* kManifest = "ssh-files.json";
inline constexpr const char* kStartMarker = "# >>> Torvanel 私钥文件（自动维护，请勿手改）";
inline constexpr const char* kEndMarker = "# <<< Torvanel 私钥文件";
inline constexpr const char* kStandardNames[] = {"id_rsa",        "id_ecdsa", "id_ecdsa_sk", "id_ed25519",
                                                 "id_ed25519_sk", "id_xmss",  "id_dsa"};

struct Written {
  std::filesystem::path path;
  std::string key_id;
  std::string name;
  std::string fingerprint;
  std::string sha256;
  std::string pub_sha256;
};

struct Backup {
  std::filesystem::path path;
  std::filesystem::path backup;
};

struct Manifest {
  std::vector<Written> files;
  std::vector<Backup> backups;
  bool empty() const { return files.empty() && backups.empty(); }
};

// One key file a pass wants.
struct Wanted {
  std::string id;
  std::string name;
  std::string fingerprint;
  std::string file_name;
  core::SecretBytes private_key;
  std::string public_key;
};

std::filesystem::path manifest_path(App& app);
Manifest load_manifest(const std::filesystem::path& path);
// The manifest text; empty on any fault (a member missing, twice or mistyped).
Manifest parse_manifest(std::string_view text);
std::expected<void, std::string> save_manifest(const std::filesystem::path& path, const Manifest& m);
std::optional<std::string> file_digest(const std::filesystem::path& path);
std::filesystem::path pub_of(const std::filesystem::path& path);
std::optional<std::string> remove_written(const Written& w);
std::optional<std::string> restore(const Backup& b);
// With a block: the block at the top of <folder>/config; without: a block
// there removed. Keeps an existing config.bak-torvanel.
std::expected<void, std::string> update_config(const std::filesystem::path& folder,
                                               const std::optional<std::string>& block);

// Key names to file names (standard name, then "<standard>_<clean name>",
// "-2", "-3" …; the fingerprint when the name cleans to nothing).
struct NameInput {
  std::optional<std::string> standard;  // the algorithm's standard file name
  std::string name;
  std::string fingerprint;
};
std::vector<std::string> choose_names(const std::vector<NameInput>& keys);

// The write step of a pass; the manifest changes in place. The problems.
std::vector<std::string> apply(const std::filesystem::path& folder, Manifest& manifest, const std::vector<Wanted>& wanted,
                               const std::string& stamp);

// The local time as "%Y%m%d-%H%M%S".
std::string stamp_now();

class FilesHub : public FilesHook {
 public:
  explicit FilesHub(App& app);
  ~FilesHub() override;  // stop()
  // Ends the worker thread; no pass runs afterwards. Idempotent.
  void stop();
  FilesHub(const FilesHub&) = delete;
  FilesHub& operator=(const FilesHub&) = delete;

  void poke() override;
  // One pass (the worker thread's).
  void run();
  Json info();
  std::vector<std::string> cleanup();
  std::vector<std::string> problems();

 private:
  App& app_;
  std::mutex pass_lock_;
  std::mutex problems_mutex_;
  std::vector<std::string> problems_;
  WorkerLoop loop_;  // passes only when poked
};

// Creates, registers (also as the FilesHook) and starts the hub.
std::shared_ptr<FilesHub> spawn(App& app);

}  // namespace ssh_files
}  // namespace zq::app
