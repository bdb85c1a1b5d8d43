#pragma once
// Trusting the host key of an SSH git server seen for the first time, without
// a terminal: recognise git's host-key failure, fetch and fingerprint the
// server's keys with the OpenSSH tools, and append them to a known_hosts file
// once the user accepted. Errors are Chinese texts for the user.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zq/gitops/error.hpp>

namespace zq::gitops::host_key {

struct HostKey {
  std::string host;                       // label "name:port" or "[name]:port"
  std::vector<std::string> fingerprints;  // "ED25519  SHA256:…", never empty
  std::vector<std::string> entries;       // known_hosts lines, never empty

  // Appends the entries the file lacks (0600 when created). Never rewrites
  // or reorders existing lines; host names are written in plain form.
  std::expected<void, std::string> trust(const std::filesystem::path& known_hosts) const;
};

// The OpenSSH client tools a scan runs.
struct OpenSsh {
  std::filesystem::path ssh;
  std::filesystem::path keyscan;
  std::filesystem::path keygen;
};

// True when git failed because the server's key is missing from the known
// hosts. A changed key is never offered for trust.
bool is_unknown_host(const GitError& e);

// The text when it can be handed to a tool as a host name: not empty, no
// leading "-", no white space or control character.
std::optional<std::string> valid_host(std::string_view text);

// "{program}：{message}：{first stderr line}", or "{program}：{message}".
std::string command_error(const std::filesystem::path& program, std::string_view stderr_bytes,
                          std::string_view message);

// Fetches and fingerprints the keys of the SSH server of `address`, with the
// tools found beside the located git.
std::expected<HostKey, std::string> scan(std::string_view address);
// The same with the given tools.
std::expected<HostKey, std::string> scan_with(std::string_view address, const OpenSsh& tools);

// Building blocks of a scan, each a reader of outside text.

// The host of an SSH address: "ssh://[user@]name[:port]/…" or "[user@]name:path".
struct Address {
  std::string name;
  std::optional<std::uint16_t> port;
  friend bool operator==(const Address&, const Address&) = default;
};
std::optional<Address> read_address(std::string_view address);

// What `ssh -G` printed: the effective host name, port and host-key alias.
struct SshTarget {
  std::string hostname;
  std::uint16_t port = 22;
  std::optional<std::string> alias;
  friend bool operator==(const SshTarget&, const SshTarget&) = default;
};
std::expected<SshTarget, std::string> read_ssh_config(std::string_view ssh_g_output);

// The key lines of ssh-keyscan's output as (host, type, key) fields.
std::vector<std::vector<std::string>> read_keyscan(std::string_view output);

// "TYPE  SHA256:…" for each line of `ssh-keygen -lf -` output.
std::vector<std::string> read_fingerprints(std::string_view output);

// The known_hosts pattern ("name" on port 22, else "[name]:port") and the label.
std::string known_hosts_pattern(std::string_view name, std::uint16_t port);
std::string host_label(std::string_view name, std::uint16_t port);

}  // namespace zq::gitops::host_key
