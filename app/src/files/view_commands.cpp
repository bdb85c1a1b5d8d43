// The commands that show one file item (details, content, thumbnail,
// preview window), edit its metadata, write it out of the vault (export, a
// saved copy), open the verification window of sensitive files, and shred
// files on the user's disk.

#include <zq/app/file_view.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <limits>

#include <zq/app/biometric_commands.hpp>
#include <zq/app/device_errors.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/file_hub.hpp>
#include <zq/app/files.hpp>
#include <zq/app/log.hpp>
#include <zq/app/secret_args.hpp>
#include <zq/app/secret_key_commands.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/blob.hpp>
#include <zq/core/crypto.hpp>
#include <zq/core/vault.hpp>
#include <zq/core/vault_files.hpp>
#include <zq/media/image.hpp>

namespace zq::app {

namespace {

namespace fs = std::filesystem;
using zq::files::FileError;
using zq::files::Part;
using nlohmann::json;

std::shared_ptr<spdlog::logger> logger() { return log::get("torvanel_lib::files"); }

// Null when no hub is registered, so callers test the pointer before using it.
files::FileHub* hub_of(App& app) { return app.registry().get<files::FileHub>(); }

// ---- Reading item bodies ---------------------------------------------------------

std::optional<std::uint64_t> unsigned_of(const json& body, const char* key) {
  // The parser stores a non-negative whole number as unsigned, while a body built in code from a
  // signed integer holds it as signed. Both forms are accepted; a negative number, a fraction such
  // as 3.0 or a text gives nullopt, which file_detail shows as null or as size 0.
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (it->type() == json::value_t::number_unsigned) return it->get<std::uint64_t>();
  if (it->type() == json::value_t::number_integer && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// The signed counterpart of unsigned_of, with 0 in place of nullopt for a missing or foreign
// value. An unsigned value above 9223372036854775807 has no signed form and also gives 0 instead
// of wrapping to a negative time.
std::int64_t signed_of(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return 0;
  if (it->type() == json::value_t::number_integer) return it->get<std::int64_t>();
  if (it->type() == json::value_t::number_unsigned) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  return 0;
}

// A missing key and a value of another type both read as empty text, so a malformed body never
// throws here.
std::string text_of(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a real JSON true counts: 1, "true" and null all read as false.
bool flag_of(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

bool object_at(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_object();
}

Json nullable(std::optional<std::uint64_t> v) { return v ? Json(*v) : Json(nullptr); }

// The FileDetail record, in its key order.
vault::VaultResult<Json> file_detail(vault::Vault& v, const std::string& id) {
  // Runs inside with_vault, so the item and the device-side facts below are read under the same
  // hold of the vault and describe one moment. An item of another type is answered as NotFound, as
  // if the id did not exist.
  auto item = v.get_item(id);
  if (!item) return std::unexpected(item.error());
  if (item->type != vault::ItemType::File) return std::unexpected(vault::VaultError::NotFound());
  const json& body = item->data.is_object() ? item->data : json::object();
  const std::string mime = text_of(body, "mime");
  std::string category = text_of(body, "category");
  // The page sees one of four categories: a missing or unknown text in the body is shown as
  // "other". The stored body is not changed by this.
  if (category != "photo" && category != "document" && category != "id_document") category = "other";
  Json tags = Json::array();
  if (auto it = body.find("tags"); it != body.end() && it->is_array())
    for (const auto& t : *it)
      if (t.is_string()) tags.push_back(t.get<std::string>());
  const std::string taken = text_of(body, "taken_at");

  Json d = Json::object();
  d["id"] = id;
  d["filename"] = text_of(body, "filename");
  d["mime"] = mime;
  d["kind"] = std::string(files::kind_of(mime));
  d["size"] = unsigned_of(body, "size").value_or(0);
  d["category"] = category;
  d["sensitive"] = flag_of(body, "sensitive");
  d["width"] = nullable(unsigned_of(body, "width"));
  d["height"] = nullable(unsigned_of(body, "height"));
  d["tags"] = std::move(tags);
  d["notes"] = text_of(body, "notes");
  d["imported_at"] = signed_of(body, "imported_at");
  d["updated_at"] = item->updated_at;
  // An empty time and a missing one look the same to the page: both become null.
  d["taken_at"] = taken.empty() ? Json(nullptr) : Json(taken);
  d["metadata_removed"] = flag_of(body, "metadata_removed");
  d["has_thumb"] = object_at(body, "thumb");
  d["has_preview"] = object_at(body, "preview");
  // This asks about the original alone. A file whose thumbnail or preview is on this device can
  // still report local as false.
  auto local = v.is_local(id, Part::Original);
  if (!local) return std::unexpected(local.error());
  auto offline = v.device_local(id, "offline");
  if (!offline) return std::unexpected(offline.error());
  auto uploading = v.is_uploading(id);
  if (!uploading) return std::unexpected(uploading.error());
  d["local"] = *local;
  d["offline"] = offline->has_value();
  d["uploading"] = *uploading;
  d["deleted"] = item->deleted;
  return d;
}

// basic off the event loop: the vault lock may be held by a key derivation.
CmdResult<files::FileBasic> basic_of(App& app, const std::string& id) {
  auto look = [&app, &id] { return files::basic(app.state(), id); };
  CmdResult<files::FileBasic> out = look();
  return out;
}

// A path for the page: invalid UTF-8 shown as U+FFFD.
Json shown(const std::string& path) { return Json(files::lossy_text(path)); }

CmdError io_error(const std::error_code& ec) { return CmdError::make(code::io, "读写文件失败：" + ec.message()); }

// ---- file_get, file_content, file_thumb, file_open_preview -------------------------

// The part's content decrypted straight into the reply's buffer: the steps
// of zq::files::read without its wiped buffer, which would only be copied
// out again. What a failure leaves in the buffer is wiped.
CmdResult<Bytes> content_of(App& app, const std::string& id, Part part) {
  AppState& s = app.state();
  fs::path dir;
  std::optional<zq::files::FileHandle> handle;
  {
    // The lock covers only the lookup of the folder and the handle. Decryption below works from
    // these copies, so a large file does not keep other commands waiting for the vault.
    std::lock_guard lock(s.vault_mutex);
    if (!s.vault) return std::unexpected(files::file_err(FileError::Vault(vault::VaultError::NotInitialized())));
    dir = s.vault->blob_dir();
    auto h = s.vault->file_handle(id, part);
    if (!h) return std::unexpected(files::file_err(FileError::Vault(h.error())));
    handle = std::move(*h);
  }
  // The size comes from an item body that may have arrived by sync: it sizes
  // nothing beyond what an import can produce.
  if (handle->size > zq::files::kMaxOriginal) return std::unexpected(files::file_err(FileError::TooLarge()));
  Bytes out(static_cast<std::size_t>(handle->size));
  if (auto r = zq::files::decrypt_into(dir, *handle, out); !r) {
    // Only damage found in the stored data drops the local copy. Other failures, such as an
    // unreadable folder, say nothing about the content, so the blobs stay.
    const auto kind = r.error().kind;
    if (kind == FileError::Kind::Crypto || kind == FileError::Kind::Integrity)
      zq::files::drop_damaged(s.vault_mutex, s.vault, dir, *handle);
    return std::unexpected(files::file_err(r.error()));
  }
  // The vault may have gone while the lock was released: nothing is shown.
  std::lock_guard lock(s.vault_mutex);
  // Marks the blobs as used, and doubles as the check that the vault is still there: a vault that
  // has gone gives NotInitialized, and the plaintext already decrypted is wiped before the error
  // is returned.
  auto touched = s.vault ? s.vault->touch_blobs(handle->blob_ids)
                         : vault::VaultResult<void>(std::unexpected(vault::VaultError::NotInitialized()));
  if (!touched) {
    core::secure_wipe(out.data(), out.size());
    return std::unexpected(files::file_err(FileError::Vault(touched.error())));
  }
  return out;
}

Outcome file_get(Ctx& ctx) {
  std::string id = ctx.args.get<std::string>("id");
  auto read = [id](vault::Vault& v) { return file_detail(v, id); };
  auto detail = with_vault(ctx.app.state(), read);
  if (!detail) return std::unexpected(std::move(detail.error()));
  return Reply(std::move(*detail));
}

// The order matters: the verification check comes first, so an unverified request for a sensitive
// file neither downloads nor decrypts anything. Then the item is marked as previewed, fetched if
// needed, decrypted, and only afterwards is the cache trimmed.
Outcome file_content(Ctx& ctx) {
  App& app = ctx.app;
  const std::string& id = ctx.args.get<std::string>("id");
  auto basic = basic_of(app, id);
  if (!basic) return std::unexpected(std::move(basic.error()));
  if (auto ok = files::require_verified(app, *basic); !ok) return std::unexpected(std::move(ok.error()));
  // For these two kinds the stored preview is sent when there is one. A heic item with a preview
  // gives Part::Preview; the same item without one, or a file of another kind, gives
  // Part::Original.
  const bool converted = basic->kind == "heic" || basic->kind == "image";
  const Part part = converted && basic->has_preview ? Part::Preview : Part::Original;
  // Before any download: eviction spares the item from now on.
  if (auto* hub = hub_of(app)) hub->set_previewing(id);

  // ensure_local may have to download the part, so it runs before content_of, which takes the
  // vault lock and needs the blobs on disk. The references captured here stay valid because the
  // job runs at once, within this call.
  auto job = [&app, &id, part]() -> CmdResult<Bytes> {
    if (auto local = files::ensure_local(app, id, part); !local) return std::unexpected(std::move(local.error()));
    return content_of(app, id, part);
  };
  auto bytes = job();
  if (!bytes) {
    // Nothing is shown, so nothing needs sparing from the cache any more.
    if (auto* hub = hub_of(app)) hub->release_previewing(id);
    return std::unexpected(std::move(bytes.error()));
  }
  // Fetching the part may have grown the cache, so it is trimmed now. The bytes are already in
  // memory, and the outcome of the eviction does not affect the reply.
  auto trim = [&app] {
    files::evict(app);
    return 0;
  };
  (void)trim();
  return Reply::raw(std::move(*bytes));
}

// A thumbnail that cannot be shown is answered with empty bytes, not with an error, so a list of
// files still loads when one picture is missing. Only a failure to look up the item itself is
// reported as an error.
Outcome file_thumb(Ctx& ctx) {
  App& app = ctx.app;
  const std::string& id = ctx.args.get<std::string>("id");
  auto basic = basic_of(app, id);
  if (!basic) return std::unexpected(std::move(basic.error()));
  if (!basic->has_thumb) return Reply::raw({});
  files::FileHub* hub = hub_of(app);
  // Without a hub nobody can have verified, so a sensitive item is blurred then too.
  const bool blur = basic->sensitive && !(hub != nullptr && hub->verified());

  // A thumbnail that is merely not on this device is expected and goes unlogged; the hub is poked
  // and this request gets empty bytes. Other read errors are logged.
  auto job = [&app, &id, blur, hub]() -> Bytes {
    auto thumb = zq::files::read(app.state().vault_mutex, app.state().vault, id, Part::Thumb);
    if (!thumb) {
      if (thumb.error().kind == FileError::Kind::NotLocal) {
        if (hub != nullptr) hub->poke();  // the transfer thread fetches missing thumbnails
      } else {
        logger()->warn("读取缩略图失败：{}", thumb.error().message());
      }
      return {};
    }
    if (!blur) return Bytes(thumb->data(), thumb->data() + thumb->size());
    auto blurred = media::blur_jpeg(thumb->span());
    // When blurring fails the answer is empty; falling back to the sharp picture would show what
    // the blur is there to hide.
    return blurred ? std::move(*blurred) : Bytes{};
  };
  Bytes answer = job();
  return Reply::raw(std::move(answer));
}

Outcome file_open_preview(Ctx& ctx) {
  App& app = ctx.app;
  const std::string& id = ctx.args.get<std::string>("id");
  auto basic = basic_of(app, id);
  if (!basic) return std::unexpected(std::move(basic.error()));
  // Marked before the window opens, so the item is already spared from eviction when the window
  // asks for its content.
  if (auto* hub = hub_of(app)) hub->set_previewing(id);
  if (auto* windows = app.registry().get<WindowHost>()) windows->show_preview(id);
  return Reply(nullptr);
}

// ---- file_update, file_export, file_save_copy --------------------------------------

Outcome file_update(Ctx& ctx) {
  std::string id = ctx.args.get<std::string>("id");
  files::MetaPatch patch = ctx.args.get<files::MetaPatch>("patch");
  // Clearing the mark is as good as opening the file, so it asks for the
  // same verification window; read before the vault lock is taken.
  const bool clearing = patch.sensitive == false;
  const bool verified = clearing && hub_of(ctx.app) != nullptr && hub_of(ctx.app)->verified();
  // Read, patch and write under one hold of the vault lock, so a change a
  // sync cycle applies in between is never overwritten with older fields.
  struct Done {
    std::optional<vault::ItemSummary> summary;
    std::optional<CmdError> refused;
  };
  auto change = [id, patch, clearing, verified](vault::Vault& v) -> vault::VaultResult<Done> {
    auto item = v.get_item(id);
    if (!item) return std::unexpected(item.error());
    if (item->type != vault::ItemType::File) return std::unexpected(vault::VaultError::NotFound());
    // The stored flag decides: setting sensitive to false on a file that is not marked passes
    // without verification, because it reveals nothing new.
    if (clearing && !verified && item->data.is_object() && flag_of(item->data, "sensitive"))
      return Done{std::nullopt, files::verify_required_error()};
    // apply_patch works on a copy of the body, so a refused name or category leaves the stored
    // item untouched, even when other fields in the same patch were fine.
    auto body = files::apply_patch(Json(item->data), patch);
    if (!body) return Done{std::nullopt, std::move(body.error())};
    auto updated = v.update_item(id, json(*body));
    if (!updated) return std::unexpected(updated.error());
    return Done{std::move(*updated), std::nullopt};
  };
  auto done = with_vault(ctx.app.state(), change);
  if (!done) return std::unexpected(std::move(done.error()));
  if (done->refused) return std::unexpected(std::move(*done->refused));
  // Sent after with_vault has returned, so a listener that reads the vault in response does not
  // meet the lock held by this command.
  notify(ctx.app, kItemsChanged);
  return Reply(vault::to_json(*done->summary));
}

// Verification comes before the dialog, and the dialog before the download: a user who cancels
// gets a null reply and nothing has been fetched or decrypted.
Outcome file_export(Ctx& ctx) {
  App& app = ctx.app;
  const std::string& id = ctx.args.get<std::string>("id");
  auto basic = basic_of(app, id);
  if (!basic) return std::unexpected(std::move(basic.error()));
  if (auto ok = files::require_verified(app, *basic); !ok) return std::unexpected(std::move(ok.error()));

  auto job = [&app, &id, name = basic->filename]() -> Outcome {
    auto dest = files::save_dialog(app, files::kExportTitle, name);
    if (!dest) return Reply(nullptr);
    if (auto local = files::ensure_local(app, id, Part::Original); !local)
      return std::unexpected(std::move(local.error()));
    struct Source {
      fs::path dir;
      zq::files::FileHandle handle;
    };
    // Folder and handle are copied out under the vault lock, and the export then runs without it,
    // so writing a large file to a slow disk does not block the vault.
    auto source = with_vault(app.state(), [&id](vault::Vault& v) -> vault::VaultResult<Source> {
      auto h = v.file_handle(id, Part::Original);
      if (!h) return std::unexpected(h.error());
      return Source{v.blob_dir(), std::move(*h)};
    });
    if (!source) return std::unexpected(std::move(source.error()));
    if (auto written = zq::files::export_file(source->dir, source->handle, *dest); !written) {
      const auto kind = written.error().kind;
      // As in content_of, only damaged content is dropped from the cache; a failure to write the
      // destination leaves the blobs alone.
      if (kind == FileError::Kind::Crypto || kind == FileError::Kind::Integrity)
        zq::files::drop_damaged(app.state().vault_mutex, app.state().vault, source->dir, source->handle);
      return std::unexpected(files::file_err(written.error()));
    }
    return Reply(shown(*dest));
  };
  Outcome out = job();
  return out;
}

// The process's file-creation mask, read once from /proc: umask() can only
// be read by setting it, which other threads would see. 022 where /proc
// cannot tell.
mode_t process_umask() {
  // A function-local static is initialised once even when several threads arrive together, so
  // /proc is read a single time. A mask changed later in the process would not be noticed.
  static const mode_t mask = [] {
    constexpr mode_t kUsual = 022;
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (f == nullptr) return kUsual;
    mode_t found = kUsual;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned int m = 0;
      // The kernel prints the mask in octal, so "Umask: 0022" gives 022. Lines that do not match
      // leave the search running, and a value above 0777 is not taken.
      if (std::sscanf(line, "Umask: %o", &m) == 1 && m <= 0777) {
        found = static_cast<mode_t>(m);
        break;
      }
    }
    std::fclose(f);
    return found;
  }();
  return mask;
}

// Writes `bytes` to `dest` through an exclusive temporary file beside it
// and a rename, so a failed write leaves an existing file as it was. The
// temporary's name is short, so any legal `dest` name works; a replaced
// file keeps its read and write bits, a new one gets the mode of any new file.
std::expected<void, std::error_code> write_replacing(const fs::path& dest, std::span<const std::uint8_t> bytes) {
  auto sys = [](int err) { return std::unexpected(std::error_code(err, std::generic_category())); };
  const fs::path dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  static constexpr char kHex[] = "0123456789abcdef";
  fs::path temp;
  int fd = -1;
  // Up to four random names are tried, and only a name that already exists leads to another
  // attempt; a missing folder or a denied permission ends the loop at once. Eight random bytes
  // give 16 hex digits, so the whole name is 9 + 16 = 25 bytes long.
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    std::array<std::uint8_t, 8> noise{};
    if (::getentropy(noise.data(), noise.size()) != 0) return sys(errno);
    std::string name = ".zq-copy-";
    for (std::uint8_t b : noise) {
      name.push_back(kHex[b >> 4]);
      name.push_back(kHex[b & 15]);
    }
    temp = dir / name;
    // O_EXCL guarantees that the file is new, so nothing that already exists is written into. Mode
    // 0600 keeps other users out while the content is incomplete; the final mode is set once all
    // of it is written.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return sys(errno);
  // Takes the error as an argument because close and unlink may overwrite errno. It removes the
  // temporary on each failure after the open, and skips the close once fd is -1.
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::error_code(err, std::generic_category()));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may accept fewer bytes than asked, so the loop goes on from `done`: with 10 bytes
    // and a first write of 6, the second starts at offset 6 and asks for 4. An interrupted call is
    // simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  struct stat existing {};
  // The look does not follow links. A link at `dest` is therefore not a regular file here: the
  // rename replaces the link itself, its target stays as it was, and the copy gets the mode of a
  // new file.
  const bool replaces = ::fstatat(AT_FDCWD, dest.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
  // A replaced file keeps its read and write bits, never execute or set-id
  // bits: the content is new.
  const mode_t mode = replaces ? (existing.st_mode & 0666) : (0666 & ~process_umask());
  if (::fchmod(fd, mode) != 0) return fail(errno);
  // The content must reach the disk before the rename; otherwise a crash could leave the final
  // name pointing at an empty or partial file.
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  // Cleared even when the close failed, because the descriptor must not be closed a second time:
  // another thread may have been given the same number by then.
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temp.c_str(), dest.c_str()) != 0) return fail(errno);
  // The rename itself reaches the disk with the folder.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure from here on is not reported, since the copy already stands under its final name.
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Outcome file_save_copy(Ctx& ctx) {
  App& app = ctx.app;
  // The image travels as the raw body of the request and its name in a header, so the command
  // takes no arguments. Without a body there is nothing to save, and the dialog is not opened.
  if (!ctx.bytes) return std::unexpected(CmdError::make(code::bad_request, std::string(files::kNoImage)));
  std::optional<std::string> header;
  if (auto it = ctx.headers.find(std::string(files::kNameHeader)); it != ctx.headers.end()) header = it->second;
  const std::string name = files::copy_name(header);
  const Bytes& bytes = *ctx.bytes;

  auto job = [&app, &name, &bytes]() -> Outcome {
    auto dest = files::save_dialog(app, files::kSaveCopyTitle, name);
    if (!dest) return Reply(nullptr);
    if (auto written = write_replacing(*dest, bytes); !written) return std::unexpected(io_error(written.error()));
    return Reply(shown(*dest));
  };
  Outcome out = job();
  return out;
}

// ---- Verification -----------------------------------------------------------------------

Outcome file_verify_password(Ctx& ctx) {
  App& app = ctx.app;
  const core::SecretBytes& password = ctx.args.get<core::SecretBytes>("password");
  auto key = commands::verified_secret_key(app, password);
  if (!key) return std::unexpected(std::move(key.error()));  // the key wipes itself
  if (auto* hub = hub_of(app)) hub->set_verified();
  return Reply(nullptr);
}

Outcome file_verify(Ctx& ctx) {
  App& app = ctx.app;
  bool enabled = false, pending = false;
  {
    // Both settings are copied under one hold, so they belong together, and the lock is released
    // before the probe and the prompt, which may wait for the user.
    std::lock_guard lock(app.state().settings_mutex);
    enabled = app.state().settings.biometric_enabled;
    pending = app.state().settings.biometric_pending;
  }
  auto unavailable = [](std::string text) { return CmdError::make(code::biometric_unavailable, std::move(text)); };
  if (!enabled) return std::unexpected(unavailable("没有开启 Touch ID 解锁，请输入主密码"));
  if (pending) return std::unexpected(unavailable("Touch ID 解锁还没有完成启用，请输入主密码"));
  const biometric::Probe probe = commands::biometric_probe(app);
  if (!probe.available())
    return std::unexpected(unavailable(std::string(probe.unavailable_reason()) + "，请输入主密码"));

  // The account id is copied out of the vault first, so the prompt does not hold the vault lock
  // while the user decides.
  auto look = [&app] {
    return with_vault(app.state(), [](vault::Vault& v) -> vault::VaultResult<std::string> { return v.account().id; });
  };
  auto account = look();
  if (!account) return std::unexpected(std::move(account.error()));
  auto ask = [&account] { return biometric::imp::device_key(*account, files::kVerifyPrompt); };
  auto device_key = ask();
  if (!device_key) return std::unexpected(from_biometric(device_key.error()));
  // Passing the prompt is the proof: the key goes unused and wipes itself.
  device_key = std::unexpected(biometric::BiometricError::Cancelled());
  // Reached only when the prompt was passed: a cancelled or failed one has returned above, leaving
  // the verification state as it was.
  if (auto* hub = hub_of(app)) hub->set_verified();
  return Reply(nullptr);
}

Outcome file_verified(Ctx& ctx) {
  files::FileHub* hub = hub_of(ctx.app);
  return Reply(hub != nullptr && hub->verified());
}

// ---- Shredding ----------------------------------------------------------------------------

Outcome file_shred(Ctx& ctx) {
  const auto& paths = ctx.args.get<std::vector<std::string>>("paths");
  auto job = [&paths] {
    Json out = Json::array();
    for (const auto& p : paths) {
      files::ShredResult row{p, std::nullopt, std::nullopt};
      if (auto r = files::shred(p); !r)
        row.error = r.error().text;
      else if (*r == files::Shredded::NameOnly)
        row.note = std::string(files::kOtherLinks);
      out.push_back(row.to_json());
    }
    return out;
  };
  Json rows = job();
  return Reply(std::move(rows));
}

}  // namespace

// file_verified only asks the hub and is the one synchronous command here. The others may wait for
// the vault lock, a dialog, a prompt, the disk or a download, and are registered as blocking.
void add_file_view_commands(CommandTable& table) {
  table.add_blocking("file_get", {arg::text("id")}, file_get);
  table.add_blocking("file_content", {arg::text("id")}, file_content);
  table.add_blocking("file_thumb", {arg::text("id")}, file_thumb);
  table.add_blocking("file_open_preview", {arg::text("id")}, file_open_preview);
  table.add_blocking("file_update",
                     {arg::text("id"), arg::record<files::MetaPatch>("patch", files::meta_patch_from_json).keys(files::kMetaPatchKeys)},
                     file_update);
  table.add_blocking("file_export", {arg::text("id")}, file_export);
  table.add_blocking("file_save_copy", {}, file_save_copy);
  table.add_blocking("file_verify_password", {arg::secret_text("password")}, file_verify_password);
  table.add_blocking("file_verify", {}, file_verify);
  table.add_sync("file_verified", {}, file_verified);
  table.add_blocking("file_shred", {arg::texts("paths")}, file_shred);
}

}  // namespace zq::app
