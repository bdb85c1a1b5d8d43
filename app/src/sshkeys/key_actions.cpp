// ssh_pick_export, ssh_export, ssh_exported, ssh_forget_export,
// ssh_copy_public, ssh_set_flag and ssh_open_site: the actions on one stored
// SSH key other than bringing it in.

#include <optional>
#include <array>
#include <fstream>

#include <zq/app/clipboard_guard.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/open.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/secret_args.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/white_space.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/vault.hpp>

#include "key_items.hpp"

namespace zq::app {
namespace {

using sshkeys::key_err;

// Acts on one stored SSH key: exports it, copies its public half, switches a flag; a separate
// command opens a web page from a fixed list. ssh_pick_export only proposes a path and writes
// nothing; ssh_export takes an absolute path, writes the key pair and then records the path under
// this device-local name. ssh_exported reads that record and ssh_forget_export clears it. A loaded
// item carries the private key text, so the copies used here are overwritten once they have
// served. Vault access goes through with_vault, and its errors are returned to the caller as they
// come.
constexpr std::string_view kExportedPath = "exported_path";
// The spelling has to match the flags that normalize fills in and load_keys reads, or a switch
// would not reach the offered keys.
constexpr std::array<std::string_view, 2> kFlagNames = {"agent_enabled", "require_confirm"};

struct Site {
  std::string_view name;
  std::string_view url;
};
// The caller sends a name, not an address, so ssh_open_site can open nothing beyond these entries.
constexpr std::array<Site, 3> kSites = {{
    {"github", "https://github.com/settings/ssh/new"},
    {"gitlab", "https://gitlab.com/-/user_settings/ssh_keys"},
    {"gitee", "https://gitee.com/profile/sshkeys"},
}};

// A body that is no object, a missing member and a member that is no string all come back as "",
// so callers test only for empty.
std::string text_member(const nlohmann::json& body, const char* name) {
  if (!body.is_object()) return {};
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A file URL's local path (percent-decoded); none for any other URL.
std::optional<std::string> local_path(const std::string& answer) {
  // A plain path is taken literally: a "%20" in it stays, since only URLs are percent-encoded.
  if (answer.starts_with("/")) return answer;
  constexpr std::string_view kFile = "file://";
  if (!answer.starts_with(kFile)) return std::nullopt;
  std::string_view rest = std::string_view(answer).substr(kFile.size());
  // Drops the 9 letters of "localhost" but keeps the slash: "localhost/tmp/a" becomes "/tmp/a".
  // Another host name leaves no leading slash and is refused by the next check.
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with("/")) return std::nullopt;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Only a complete escape is decoded: "%41" gives 4 * 16 + 1 = 65, the letter A. A "%" without
    // two hex digits after it is copied as it stands.
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2])));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

// Uses the item's algorithm and name to build the suggested file name. A cancelled dialog and an
// answer that is no local path both give null, not an error.
Outcome ssh_pick_export(Ctx& ctx) {
  const auto& id = ctx.args.get<std::string>("id");
  auto item = with_vault(ctx.app.state(), [&](vault::Vault& v) { return v.get_item(id); });
  if (!item) return std::unexpected(std::move(item.error()));
  const std::string label = text_member(item->data, "algorithm");
  const std::string name = text_member(item->data, "name");
  // get_item returned the key along with the rest; wiping it here keeps it from lying in memory
  // while the dialog waits for the user.
  vault::wipe_text_member(item->data, "private_key");
  auto dir = sshkeys::ssh_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));

  SaveRequest request{"导出私钥", sshkeys::export_name(label, name), std::nullopt, std::string(kMainLabel)};
  std::error_code ec;
  if (std::filesystem::is_directory(*dir, ec)) request.folder = dir->string();
  SaveDialog& dialog = ctx.app.require<SaveDialog>();
  auto ask = [&] { return dialog.ask(request); };
  std::optional<std::string> answer = ask();
  if (!answer) return Reply(nullptr);
  auto path = local_path(*answer);
  if (!path) return Reply(nullptr);
  return Reply(Json(*path));
}

// Copies the key out of the vault, converts and writes it outside with_vault, then goes back in to
// record the path. A failure ends the command at that step, so the path is recorded only after
// both files are written.
Outcome ssh_export(Ctx& ctx) {
  const auto& id = ctx.args.get<std::string>("id");
  const std::string path(trim_white_space(ctx.args.get<std::string>("path")));
  // A relative path would depend on the process's working directory.
  if (path.empty() || !std::filesystem::path(path).is_absolute())
    return std::unexpected(CmdError::make(code::bad_request, "请选择完整的导出路径"));

  struct Stored {
    core::SecretBytes private_key;
    std::string public_key;
  };
  auto stored = with_vault(ctx.app.state(), [&](vault::Vault& v) -> vault::VaultResult<Stored> {
    auto item = v.get_item(id);
    if (!item) return std::unexpected(item.error());
    // The key is taken from the item just read (one decryption), and the
    // item's own copy is wiped before it goes.
    std::optional<core::SecretBytes> secret;
    if (item->data.is_object()) {
      if (auto k = item->data.find("private_key"); k != item->data.end() && k->is_string()) {
        auto& s = k->get_ref<std::string&>();
        secret = core::SecretBytes::from_string(s);
        core::secure_wipe(s.data(), s.size());
      }
    }
    // A wrong item type and a missing key text give the same NotFound. The wipe above has already
    // run, so it covers this way out too.
    if (item->type != vault::ItemType::SshKey || !secret) return std::unexpected(vault::VaultError::NotFound());
    return Stored{std::move(*secret), text_member(item->data, "public_key")};
  });
  if (!stored) return std::unexpected(std::move(stored.error()));

  const core::SecretBytes* pass = ctx.args.opt<core::SecretBytes>("passphrase");
  auto job = [&]() -> CmdResult<void> {
    auto key = ssh::from_stored(stored->private_key.view());
    if (!key) return std::unexpected(key_err(key.error()));
    std::optional<std::string_view> passphrase;
    // An empty passphrase is treated like an absent one: export_openssh gets nullopt in both
    // cases.
    if (pass != nullptr && !pass->empty()) passphrase = pass->view();
    auto text = ssh::export_openssh(*key, passphrase);  // wiped when released
    if (!text) return std::unexpected(key_err(text.error()));
    if (auto w = sshkeys::write_private(path, text->view()); !w)
      return std::unexpected(CmdError::make(code::io, "写入失败：" + w.error()));
    std::ofstream pub(path + ".pub", std::ios::binary | std::ios::trunc);
    pub << stored->public_key << '\n';
    // Closing flushes what is still buffered, so the check after it also catches a write that
    // fails only at this point.
    pub.close();
    if (!pub) return std::unexpected(CmdError::make(code::io, "写入失败：" + std::string(std::strerror(errno))));
    return {};
  };
  auto written = job();
  if (!written) return std::unexpected(std::move(written.error()));

  auto recorded = with_vault(ctx.app.state(), [&](vault::Vault& v) {
    return v.set_device_local(id, kExportedPath, path);
  });
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  return Reply(nullptr);
}

Outcome ssh_exported(Ctx& ctx) {
  const auto& id = ctx.args.get<std::string>("id");
  // The result has two layers: a vault error outside, and inside it an empty optional when no path
  // is recorded, which is answered with null.
  auto path = with_vault(ctx.app.state(), [&](vault::Vault& v) { return v.device_local(id, kExportedPath); });
  if (!path) return std::unexpected(std::move(path.error()));
  if (!*path) return Reply(nullptr);
  std::error_code ec;
  Json out = Json::object();
  out["path"] = **path;
  // A file removed since the export, or one that cannot be examined, gives false instead of an
  // exception; the record stays.
  out["exists"] = std::filesystem::is_regular_file(**path, ec);
  return Reply(std::move(out));
}

Outcome ssh_forget_export(Ctx& ctx) {
  const auto& id = ctx.args.get<std::string>("id");
  // Storing nullopt clears the record only; the exported files are left on disk.
  auto cleared = with_vault(ctx.app.state(), [&](vault::Vault& v) { return v.set_device_local(id, kExportedPath, std::nullopt); });
  if (!cleared) return std::unexpected(std::move(cleared.error()));
  return Reply(nullptr);
}

// Takes the public key text as stored, without deriving it from the private key, which is wiped
// before the clipboard is touched.
Outcome ssh_copy_public(Ctx& ctx) {
  const auto& id = ctx.args.get<std::string>("id");
  auto item = with_vault(ctx.app.state(), [&](vault::Vault& v) { return v.get_item(id); });
  if (!item) return std::unexpected(std::move(item.error()));
  const std::string public_key = text_member(item->data, "public_key");
  vault::wipe_text_member(item->data, "private_key");
  if (public_key.empty()) return std::unexpected(CmdError::make(code::not_found, "没有公钥"));
  // A public key is no secret: a plain copy, no clearing timer.
  auto set = ctx.app.require<Clipboard>().set_text(public_key, false);
  if (!set) return std::unexpected(clipboard_error(set.error()));
  return Reply(nullptr);
}

Outcome ssh_set_flag(Ctx& ctx) {
  const auto& id = ctx.args.get<std::string>("id");
  const auto& flag = ctx.args.get<std::string>("flag");
  const bool value = ctx.args.get<bool>("value");
  // The flag becomes a member name in the item's body, so an unchecked one such as "private_key"
  // would replace the key with a boolean.
  if (std::find(kFlagNames.begin(), kFlagNames.end(), flag) == kFlagNames.end())
    return std::unexpected(CmdError::make(code::bad_request, "未知开关"));
  // Reading, changing and saving share one with_vault call, so no other edit made through the
  // vault lock can fall in between and be lost.
  auto updated = with_vault(ctx.app.state(), [&](vault::Vault& v) -> vault::VaultResult<void> {
    auto item = v.get_item(id);
    if (!item) return std::unexpected(item.error());
    if (item->type != vault::ItemType::SshKey) return std::unexpected(vault::VaultError::NotFound());
    if (item->data.is_object()) item->data[flag] = value;
    auto saved = v.update_item(id, item->data);
    // Has to follow update_item, which needs the key text intact, and comes before the check of
    // saved so that a failed save is wiped too.
    if (item->data.is_object()) {
      if (auto k = item->data.find("private_key"); k != item->data.end() && k->is_string()) {
        auto& s = k->get_ref<std::string&>();
        core::secure_wipe(s.data(), s.size());
      }
    }
    if (!saved) return std::unexpected(saved.error());
    return {};
  });
  if (!updated) return std::unexpected(std::move(updated.error()));
  notify(ctx.app, kItemsChanged);
  ctx.app.emit(kAgentChanged, nullptr);
  return Reply(nullptr);
}

Outcome ssh_open_site(Ctx& ctx) {
  const auto& site = ctx.args.get<std::string>("site");
  for (const auto& s : kSites) {
    if (s.name != site) continue;
    if (auto opened = open::url(ctx.app.require<Opener>(), s.url); !opened)
      return std::unexpected(CmdError::make(code::open, opened.error()));
    return Reply(nullptr);
  }
  return std::unexpected(CmdError::make(code::bad_request, "未知网站"));
}

}  // namespace

// Names and kinds must agree with what the handlers ask of ctx.args. Commands that use the vault,
// the disk or a dialog are added as blocking; ssh_open_site uses none of them and is added as
// sync.
void add_ssh_key_action_commands(CommandTable& table) {
  table.add_blocking("ssh_pick_export", {arg::text("id")}, ssh_pick_export);
  table.add_blocking("ssh_export", {arg::text("id"), arg::text("path"), arg::secret_text("passphrase").opt()}, ssh_export);
  table.add_blocking("ssh_exported", {arg::text("id")}, ssh_exported);
  table.add_blocking("ssh_forget_export", {arg::text("id")}, ssh_forget_export);
  table.add_blocking("ssh_copy_public", {arg::text("id")}, ssh_copy_public);
  table.add_blocking("ssh_set_flag", {arg::text("id"), arg::text("flag"), arg::boolean("value")}, ssh_set_flag);
  table.add_sync("ssh_open_site", {arg::text("site")}, ssh_open_site);
}

void add_ssh_key_commands(CommandTable& table) {
  add_ssh_key_item_commands(table);
  add_ssh_key_action_commands(table);
}

}  // namespace zq::app
