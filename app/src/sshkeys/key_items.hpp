#pragma once
// Shared by the SSH key command files.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <zq/app/sshkeys.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/core/summary.hpp>

namespace zq::app {

class App;

namespace sshkeys {

inline constexpr std::string_view kFallbackName = "未命名私钥";

// A key file's text (links followed): io "读取失败：…", bad_key
// "文件太大，不像私钥" above 65,536 bytes (not read then).
CmdResult<core::SecretBytes> read_key_file(const std::filesystem::path& path);

// Sets "private_key" (canonical OpenSSH text) and the public fields.
CmdResult<void> fill_public(nlohmann::json& body, const ssh::PrivateKey& key);

struct StoredFingerprint {
  std::string fingerprint;
  std::string title;
};
// One (fingerprint, title) per live ssh_key item, newest first. Under the vault lock.
vault::VaultResult<std::vector<StoredFingerprint>> stored_fingerprints(vault::Vault& v);

// Refuses a key already stored (conflict), else stores it as a new item and
// announces it. Checks and stores under one hold of the vault lock; call off
// the event loop.
CmdResult<vault::ItemSummary> create_key(App& app, const ssh::PrivateKey& key, std::string_view name,
                                         const std::string* group_id);

}  // namespace sshkeys

void add_ssh_key_item_commands(CommandTable& table);
void add_ssh_key_action_commands(CommandTable& table);

}  // namespace zq::app
