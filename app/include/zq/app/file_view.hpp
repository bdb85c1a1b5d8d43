#pragma once
// Showing, editing and writing out one file item, the sensitive-file
// verification, and shredding files on the user's disk: the records these
// commands exchange and the routines they share.
//
//   file_get / file_content / file_thumb / file_open_preview
//   file_update / file_export / file_save_copy
//   file_verify_password / file_verify / file_verified
//   file_shred

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <zq/app/cmd_error.hpp>
#include <zq/app/json.hpp>

namespace zq::app {

class App;
class CommandTable;

namespace files {

inline constexpr std::size_t kMaxNameChars = 255;
inline constexpr std::size_t kMaxTags = 50;
inline constexpr std::size_t kShredBlock = 65'536;
inline constexpr std::size_t kEntropyPiece = 256;  // the most getentropy gives per call

inline constexpr std::string_view kExportTitle = "导出文件";
inline constexpr std::string_view kSaveCopyTitle = "保存加水印的副本";
inline constexpr std::string_view kDefaultCopyName = "副本.jpg";
inline constexpr std::string_view kUnnamedFile = "文件";
inline constexpr std::string_view kBadName = "文件名不能为空，也不能包含 / 和 \\";
inline constexpr std::string_view kUnknownCategory = "未知的分类";
inline constexpr std::string_view kNoImage = "缺少图片内容";
inline constexpr std::string_view kNotRegular = "不是普通文件";
inline constexpr std::string_view kNoRandom = "系统随机数不可用";
inline constexpr std::string_view kOtherLinks = "此文件还有其他硬链接指向同一内容，只删除了这个名称，内容没有被覆盖";
inline constexpr std::string_view kVerifyPrompt = "查看高敏感文件";

// The editable metadata of a file item; a field left empty is not changed.
struct MetaPatch {
  std::optional<std::vector<std::string>> tags;
  std::optional<bool> sensitive;
  std::optional<std::string> notes;
  std::optional<std::string> filename;
  std::optional<std::string> category;
};
// The keys a patch defines: repeating one in a request fails the read.
inline const std::vector<std::string> kMetaPatchKeys = {"tags", "sensitive", "notes", "filename", "category"};
// Reads the `patch` argument: absent and null keys request nothing, other
// keys are ignored, a present value of the wrong type is refused.
std::expected<MetaPatch, std::string> meta_patch_from_json(const Json& v);

// Applies `patch` to a copy of `body` (a non-object counts as empty),
// checking the name first and the category second.
CmdResult<Json> apply_patch(const Json& body, const MetaPatch& patch);

// Each tag trimmed, empty ones dropped, the first kMaxTags kept, then
// neighbouring repeats dropped.
std::vector<std::string> clean_tags(const std::vector<std::string>& tags);

// The bytes read as UTF-8, each ill-formed part as U+FFFD.
std::string lossy_text(std::string_view bytes);

// "%XX" with two hex digits becomes that byte, everything else stays; the
// result is read as UTF-8 with invalid sequences as U+FFFD.
std::string percent_decode(std::string_view text);

// The proposed name of a save dialog from `x-zq-name` (none: the default):
// absent, or holding a byte other than printable ASCII or tab, or decoding
// to blank text gives the default name.
std::string copy_name(const std::optional<std::string>& header);

// A name fit to propose in a save dialog, whatever text it came from (item
// bodies are synced, headers come from the page): its last component, with
// "/", "\" and control characters removed, never "." or "..";
// kUnnamedFile when nothing is left. At most kMaxNameBytes, cut on a
// character boundary, keeping an extension of up to kMaxKeptExtension bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxKeptExtension = 16;
std::string plain_name(std::string_view name);

// The save dialog: parent "preview" when that window has the focus, else
// "main". The chosen local path, or none when cancelled or not local.
std::optional<std::string> save_dialog(App& app, std::string_view title, std::string_view name);

// One pass of fresh random bytes over a regular file, a flush to the
// device, then the unlink. A file that other hard links still name is only
// unlinked: its content is theirs too. Errors carry their display text.
struct ShredError {
  std::error_code io;   // set for operating-system errors
  std::string text;     // "不是普通文件", "系统随机数不可用" or the system's text
};
enum class Shredded {
  Overwritten,  // the content was destroyed, then the name removed
  NameOnly,     // another hard link names the content: only this name removed
};
[[nodiscard]] std::expected<Shredded, ShredError> shred(const std::string& path);

// One row of file_shred's answer: {"path", "error"}, and "note" (kOtherLinks)
// only when the file was unlinked without being overwritten.
struct ShredResult {
  std::string path;
  std::optional<std::string> error;
  std::optional<std::string> note;
  Json to_json() const;
};

// Bytes of a text header value, lower-case name: as the bridge hands them.
inline constexpr std::string_view kNameHeader = "x-zq-name";

}  // namespace files

// The commands above.
void add_file_view_commands(CommandTable& table);

}  // namespace zq::app
