// Settling a secret file by choosing the disk, the vault or the sync merge's
// conflict copy: both sides get the chosen content, every version about to
// disappear goes into the item's history, and the base follows.

#include <zq/app/app.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/secrets.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>

namespace zq::app::secrets {

namespace {

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Keeps a version only if it differs from the chosen content and from those already listed, so a
// conflict copy identical to the disk file is archived once.
void add_losing(std::vector<SecretBytes>& losing, const SecretBytes& content, const std::string& chosen_digest) {
  if (sha256_hex(content) == chosen_digest) return;
  for (const auto& l : losing)
    if (same_bytes(l, content)) return;
  losing.push_back(content);
}

void wipe_content(nlohmann::json& body) {
  if (auto it = body.find("content"); it != body.end() && it->is_string()) {
    auto& s = it->get_ref<std::string&>();
    core::secure_wipe(s.data(), s.size());
  }
}

}  // namespace

// Exact, case-sensitive match; anything else is an error, with no default choice.
std::expected<Choice, std::string> choice_from_json(const Json& value) {
  if (!value.is_string()) return std::unexpected("invalid type: expected a string, found " + value.dump());
  const auto& s = value.get_ref<const std::string&>();
  if (s == "disk") return Choice::disk;
  if (s == "vault") return Choice::vault;
  if (s == "other") return Choice::other;
  return std::unexpected("unknown variant `" + s + "`, expected one of `disk`, `vault`, `other`");
}

// Example: with A on disk, B in the vault, conflict copy C and choice vault, losing becomes C then
// A, the disk file is rewritten with B, the conflict is removed, C and A are archived, and the
// base becomes the digest of B. The pass lock is held throughout.
CmdResult<void> resolve(App& app, const std::string& id, Choice choice) {
  SecretHub& h = hub(app);
  std::lock_guard pass(h.pass_lock());

  auto item = load(app, id);
  if (!item) return std::unexpected(std::move(item.error()));
  const Secret secret = Secret::parse(*item);

  auto install = with_vault(app.state(), [](vault::Vault& v) { return v.install_id(); });
  if (!install) return std::unexpected(std::move(install.error()));
  // A device secret with no owner id is refused as well, since nothing shows that it belongs to
  // this installation.
  if (secret.scope == Scope::device && (!secret.owner_install_id || *secret.owner_install_id != *install))
    return std::unexpected(CmdError::make(code::bad_request, "这是其他机器的本机密档，先认领到本机或改为多机"));

  auto root = repo_root(app, secret.repo_id);
  if (!root) return std::unexpected(std::move(root.error()));
  auto target = safe_target(*root, secret.path);
  if (!target) return std::unexpected(CmdError::make(code::bad_request, target.error()));
  auto disk = read_disk(*target);
  if (!disk) return std::unexpected(CmdError::make(code::io, disk.error()));

  SecretBytes chosen;
  switch (choice) {
    case Choice::disk:
      // Only the disk choice needs the file to exist; with the other two a missing file is simply
      // written.
      if (!*disk) return std::unexpected(CmdError::make(code::bad_request, "本机没有这个文件"));
      chosen = (*disk)->bytes;
      break;
    case Choice::vault: chosen = secret.content; break;
    case Choice::other:
      if (!secret.conflict) return std::unexpected(CmdError::make(code::bad_request, "没有冲突版本"));
      chosen = secret.conflict->content;
      break;
  }
  const std::string digest = sha256_hex(chosen);

  // Gathered before the write below, while the old disk bytes are still in memory.
  std::vector<SecretBytes> losing;
  if (secret.conflict) add_losing(losing, secret.conflict->content, digest);
  if (*disk) add_losing(losing, (*disk)->bytes, digest);

  // A file that already has the chosen content is neither rewritten nor checked against the ignore
  // rules; the guard matters only before a write.
  if (!*disk || (*disk)->sha256 != digest) {
    if (auto ig = ensure_ignored(*root, secret.path); !ig)
      return std::unexpected(CmdError::make(code::not_ignored, ig.error()));
    if (auto wr = write_disk(*target, chosen, secret.mode); !wr)
      return std::unexpected(CmdError::make(code::io, wr.error()));
  }

  auto stored = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<void> {
    auto fresh = v.get_item(id);
    if (!fresh) return std::unexpected(fresh.error());
    // Compared with the item as it is now: a sync may have brought a new
    // content or a new conflict copy since the first read.
    const Secret now = Secret::parse(*fresh);
    // add_losing filters repeats, so a conflict copy unchanged since the first read is not listed
    // twice.
    if (now.conflict) add_losing(losing, now.conflict->content, digest);
    nlohmann::json body = fresh->data.is_object() ? fresh->data : nlohmann::json::object();
    // Skipped when the vault already holds the chosen content, so edited_on keeps naming the
    // machine that made the edit.
    if (now.sha256 != digest) content_fields(body, chosen);
    body.erase("conflict");
    vault::VaultResult<void> result;
    // Avoids an item update when there was no conflict to drop and the content already matches.
    if (body != fresh->data) {
      auto updated = v.update_item(id, body);
      if (!updated) result = std::unexpected(updated.error());
    }
    // Testing result first stops the loop at the first failure and skips it altogether if the
    // update failed.
    for (std::size_t i = 0; result && i < losing.size(); ++i) {
      nlohmann::json copy = body;
      content_fields(copy, losing[i]);
      // content_fields has just put this machine's name there, but it need not be the one that
      // edited the losing version.
      copy.erase("edited_on");
      auto archived = v.archive_version(id, copy);
      wipe_content(copy);
      if (!archived) result = std::unexpected(archived.error());
    }
    wipe_content(body);
    if (!result) return result;
    // Reached only when the update and all archiving succeeded; after an error the old base stays.
    return v.set_device_local(id, kBase, digest);
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  h.set_live(id, State{Kind::in_sync, {}}, now_ms(app));
  return {};
}

}  // namespace zq::app::secrets
