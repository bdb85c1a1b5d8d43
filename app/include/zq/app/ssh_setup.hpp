#pragma once
// The user's OpenSSH configuration: the block that points IdentityAgent at
// the built-in agent's socket, and the checks shared with the key-files
// mode's block of IdentityFile lines.

#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <sys/types.h>
#include <vector>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <zq/app/cmd_error.hpp>
#include <zq/app/json.hpp>

namespace zq::app {

class App;

namespace agent {

inline constexpr const char* kConfigBackup = "config.bak-torvanel";
inline constexpr const char* kConfigTemp = "config.torvanel-tmp";

struct Setup {
  bool configured = false;
  std::optional<std::string> config_path;
  std::optional<std::string> snippet;
  // The Host or Match lines of the user's blocks whose own IdentityAgent our
  // block overrides while the agent runs (the SSH page warns about them).
  std::vector<std::string> shadowed;
  Json to_json() const;
};

// One directive of an OpenSSH client configuration, as ssh reads it.
struct ConfigLine {
  std::string keyword;            // lower-cased
  std::vector<std::string> args;  // quotes and comments taken off
  std::string text;               // the line, leading white space taken off
};
// Every directive line of `text`; comment and empty lines are left out.
std::vector<ConfigLine> parse_config(std::string_view text);

// Held around every read-modify-rename of ~/.ssh/config in this process: the
// writers share one temporary file and each must see the other's result.
std::mutex& config_mutex();

// Writes `text` to `path` (created or truncated; mode `mode` when given,
// fsync'd when `flush`). A link at `path` is refused, never written through.
std::expected<void, std::string> write_ssh_file(const std::filesystem::path& path, std::string_view text,
                                                std::optional<mode_t> mode, bool flush);

// Creates `path` afresh and writes `bytes` to it (mode `mode` when given,
// fsync'd): exclusively and never through a link, so a link or a hard link
// planted at a temporary name is never written through. A leftover at the
// name is unlinked and the creation tried once more; a failed write removes
// the file again.
[[nodiscard]] std::expected<void, std::string> write_fresh_file(const std::filesystem::path& path,
                                                                std::span<const std::uint8_t> bytes,
                                                                std::optional<mode_t> mode);

// Replaces `config` with `text` (mode 0600, fsync'd) through kConfigTemp in
// its folder: created exclusively, never through a link. A leftover at that
// name (a crashed write's file, a planted link) is unlinked and the creation
// tried once more. Call under config_mutex().
[[nodiscard]] std::expected<void, std::string> replace_ssh_config(const std::filesystem::path& config,
                                                                  std::string_view text);

// ~/.ssh/config; none without a home folder.
std::optional<std::filesystem::path> ssh_config();

// The block that points every host at `socket` while the socket exists.
std::string snippet(const std::filesystem::path& socket);
// Our block as earlier versions wrote it, without the socket test.
std::string unconditional_snippet(const std::filesystem::path& socket);

// Whether a path may go into a quoted ssh_config value as it is: ssh expands
// "%" tokens and "${…}" variables there and a quote or line break would end
// the value. The reason when it may not.
std::optional<std::string> unsafe_in_config(std::string_view path);

// Whether the configuration already points IdentityAgent at the socket.
// Never fails: an unreadable file counts as not configured.
Setup setup_state(App& app);
Setup setup_state_at(const std::optional<std::filesystem::path>& config, const std::filesystem::path& socket);

// Puts the block in front of the configuration (after keeping its old text in
// config.bak-torvanel when there is no such backup yet). Writes nothing when
// the configuration already points at the socket. io "找不到用户目录" or
// "写入 ~/.ssh/config 失败：…".
CmdResult<void> apply_setup(App& app);

// The same, against an explicit configuration path and socket (start-up and
// the commands use the two above).
CmdResult<void> apply_setup_at(const std::optional<std::filesystem::path>& config,
                               const std::filesystem::path& socket);

// Takes our blocks for the socket (either form, each with the empty line
// after it) out of the configuration when leaving agent mode; the rest of
// the text stays byte for byte. Nothing to do without a file or a block.
CmdResult<void> remove_setup(App& app);
CmdResult<void> remove_setup_at(const std::optional<std::filesystem::path>& config,
                                const std::filesystem::path& socket);

}  // namespace agent
}  // namespace zq::app
