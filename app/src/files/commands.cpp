// file_pick, file_scan and file_import: the commands that bring files from
// the user's disk into the vault.

#include <zq/app/files.hpp>

#include <malloc.h>

#include <zq/app/dialogs.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/file_view.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/vault.hpp>

namespace zq::app {

namespace {

constexpr std::string_view kPickFiles = "选择要导入的文件";
constexpr std::string_view kPickFolders = "选择要导入的文件夹";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A picker entry as a local path: a plain path as it is, a file URL with
// an empty or "localhost" host as its decoded path; anything else none.
std::optional<std::string> local_path(const std::string& entry) {
  if (entry.starts_with('/')) return entry;
  constexpr std::string_view scheme = "file://";
  if (!entry.starts_with(scheme)) return std::nullopt;
  std::string_view rest = std::string_view(entry).substr(scheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  rest = rest.substr(slash);
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hex_digit(rest[i + 1]) >= 0 && hex_digit(rest[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(rest[i + 1]) * 16 + hex_digit(rest[i + 2])));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

Outcome file_pick(Ctx& ctx) {
  const bool folder = ctx.args.get<bool>("folder");
  PickRequest request;
  request.title = std::string(folder ? kPickFolders : kPickFiles);
  request.folders = folder;
  request.multiple = true;
  request.parent = std::string(kMainLabel);
  Dialogs& dialogs = ctx.app.require<Dialogs>();
  auto ask = [&] { return dialogs.pick(request); };
  std::vector<std::string> chosen = ask();
  Json out = Json::array();
  // JSON carries text only: a path that is not UTF-8 goes out in its
  // readable form, and the import of that form fails for its row alone.
  for (const auto& entry : chosen)
    if (auto p = local_path(entry)) out.push_back(files::lossy_text(*p));
  return Reply(std::move(out));
}

Outcome file_scan(Ctx& ctx) {
  const auto& paths = ctx.args.get<std::vector<std::string>>("paths");
  auto job = [&] {
    std::vector<std::string> listed;
    for (const auto& p : paths) files::expand(p, listed);
    Json out = Json::array();
    for (const auto& p : listed)
      if (auto e = files::scan_entry(p)) out.push_back(e->to_json());
    return out;
  };
  Json rows = job();
  return Reply(std::move(rows));
}

Outcome file_import(Ctx& ctx) {
  const auto& paths = ctx.args.get<std::vector<std::string>>("paths");
  const auto& options = ctx.args.get<files::ImportOptions>("options");
  auto unlocked = with_vault(ctx.app.state(), [](vault::Vault& v) { return v.vault_key(); });
  if (!unlocked) return std::unexpected(std::move(unlocked.error()));

  App& app = ctx.app;
  auto job = [&] {
    std::vector<files::ImportOutcome> rows;
    core::SecretBytes scratch;  // one read buffer for the batch, wiped when it ends
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string name = files::file_name(paths[i]);
      Json progress = Json::object();
      progress["index"] = i;
      progress["total"] = paths.size();
      progress["name"] = name;
      app.emit(files::kImportProgress, progress);
      auto one = files::import_one(app, paths[i], options, scratch);
      if (one) {
        rows.push_back(std::move(*one));
      } else {
        files::ImportOutcome failed;
        failed.path = paths[i];
        failed.name = name;
        failed.error = std::move(one.error());
        rows.push_back(std::move(failed));
      }
    }
    return rows;
  };
  std::vector<files::ImportOutcome> rows = job();
  // Decoded pictures are large and freed on several threads (the image
  // library's workers): the freed memory goes back once per batch, so a long
  // import does not leave the process bigger batch by batch. Per file it
  // cost more than it saved.
  ::malloc_trim(0);
  const bool any = std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.id.has_value(); });
  if (any) {
    notify(app, kItemsChanged);
    app.emit(files::kFilesChanged, nullptr);
  }
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return Reply(std::move(out));
}

}  // namespace

void add_file_import_commands(CommandTable& table) {
  table.add_blocking("file_pick", {arg::boolean("folder")}, file_pick);
  table.add_blocking("file_scan", {arg::texts("paths")}, file_scan);
  table.add_blocking("file_import",
                     {arg::texts("paths"), arg::record<files::ImportOptions>("options", files::import_options_from_json)},
                     file_import);
}

}  // namespace zq::app
