#pragma once
// Bringing files into the vault: the scan that shows what an import would
// take, the import of one path (type detection, photo preparation,
// encryption into blobs, the item), the records the commands exchange, the
// small file routines the other file commands share, and file_err, the one
// translation of a FileError into a CmdError.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zq/app/cmd_error.hpp>
#include <zq/app/json.hpp>
#include <zq/core/file_error.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/media/types.hpp>

namespace zq::app {

class App;
struct AppState;
class CommandTable;

namespace files {

inline constexpr std::uint64_t kMaxImport = 209'715'200;  // 200 MiB
inline constexpr std::size_t kHeadSize = 8192;
inline constexpr std::size_t kMaxScan = 2000;
inline constexpr std::uint32_t kThumbEdge = 256;
inline constexpr std::uint32_t kPreviewEdge = 2560;
inline constexpr int kTiffPreviewQuality = 85;
inline constexpr std::uint32_t kCompressEdge = 4096;
inline constexpr int kCompressQuality = 90;
inline constexpr std::size_t kMaxDerivative = 4'194'304;

// Row texts: a picture imported as it is but not readable as a picture; a
// listed path whose name cannot travel as text, so it cannot be imported.
inline constexpr std::string_view kUnreadablePicture = "图片无法读取，未生成缩略图";
inline constexpr std::string_view kUnnamablePath = "文件名含有无法识别的字符，无法导入";

inline constexpr std::string_view kImportProgress = "file-import-progress";
inline constexpr std::string_view kFilesChanged = "files-changed";

// The translation of a file-store error for the front end.
CmdError file_err(const zq::files::FileError& e);

struct ImportOptions {
  bool sensitive = false;
  bool strip_metadata = false;
  bool compress = false;
  std::optional<std::string> category;
  std::vector<std::string> tags;
};
// Reads the `options` argument; the text is the decoder's complaint.
std::expected<ImportOptions, std::string> import_options_from_json(const Json& v);

struct ScanEntry {
  std::string path, name;
  std::uint64_t size = 0;
  std::string mime;
  media::FileKind kind = media::FileKind::other;
  bool too_large = false;
  std::optional<std::string> error;  // why the listed file cannot be imported
  Json to_json() const;
};

struct ImportOutcome {
  std::string path, name;
  std::optional<std::string> id, error;
  bool metadata_removed = false;
  bool metadata_kept = false;
  std::optional<std::string> warning;  // imported, but not everything went well
  Json to_json() const;
};

struct PreparedImage {
  std::optional<core::SecretBytes> stored;
  std::optional<std::string> taken_at;
  std::optional<media::EncodedImage> thumb;
  std::optional<media::EncodedImage> preview;
  std::optional<std::uint32_t> width, height;
  std::optional<std::string_view> mime;
  bool metadata_removed = false;
  bool metadata_kept = false;
  bool unreadable = false;  // the bytes do not decode as a picture
};

struct FileBasic {
  std::string filename;
  std::string_view kind;
  bool sensitive = false;
  bool has_thumb = false;
  bool has_preview = false;
};

// "photo", "document" or "other" for a kind.
std::string_view default_category(media::FileKind kind) noexcept;

// Appends the regular files under `path` (depth first, sorted, hidden
// entries of folders and every symbolic link left out) until the list holds
// kMaxScan paths.
void expand(const std::string& path, std::vector<std::string>& out);
// One listed path, or none when its metadata or head cannot be read.
std::optional<ScanEntry> scan_entry(const std::string& path);

// The first kHeadSize bytes at most.
std::expected<std::vector<std::uint8_t>, std::error_code> head(const std::filesystem::path& path);
std::string file_name(std::string_view path);
std::string with_extension(std::string_view name);
std::string_view kind_of(std::string_view mime) noexcept;
CmdResult<FileBasic> basic(AppState& state, std::string_view item_id);

// Never fails; see the import's photo rules.
PreparedImage prepare_image(std::span<const std::uint8_t> bytes, media::FileKind kind, bool strip, bool compress);

// Imports one path; the error text on failure (nothing of it stays).
// `scratch` holds a picture's or PDF's bytes while it is prepared: one buffer
// for a whole batch, so each file does not allocate and clear its own. It
// holds the user's file as read from disk (never vault content) and wipes
// itself when the batch ends.
std::expected<ImportOutcome, std::string> import_one(App& app, const std::string& path, const ImportOptions& options,
                                                     core::SecretBytes& scratch);
std::expected<ImportOutcome, std::string> import_one(App& app, const std::string& path, const ImportOptions& options);

}  // namespace files

// file_pick, file_scan, file_import.
void add_file_import_commands(CommandTable& table);

}  // namespace zq::app
