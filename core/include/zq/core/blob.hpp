#pragma once
// Encrypted file blobs: how file content is cut into chunks, padded, sealed,
// stored in the blob folder, and read, checked and exported again.
//
// A file item has up to three streams (`Part`s): the original, a thumbnail
// and a preview. Each is stored as one or more blob files, one sealed chunk
// per blob:
//
//   * the original is cut into 4 MiB chunks; every chunk but the last is
//     sealed as it is, the last one (final flag 1) is padded with zeros to the
//     next multiple of 64 KiB (an empty last chunk to 64 KiB);
//   * a thumbnail or preview is a single final chunk, padded the same way;
//   * each chunk is one envelope (crypto::seal) under the item's own file key
//     with Aad::chunk(aad id of the part, chunk index, final flag), so a blob
//     cannot be moved to another item, part or position, nor the stream be
//     cut short, without failing to open.
//
// A blob file is exactly the padded chunk plus 41 bytes. It lives at
// <blob folder>/<shard>/<blob id>, where the shard is the first two
// characters of the id. Blobs are written once under a fresh random id
// through "<id>.part", flushed to disk and renamed, so a reader never sees a
// half-written blob.
//
// Blob ids arrive inside item bodies from other devices; only UUID texts are
// ever turned into paths, so no id can name a file outside the blob folder.
//
// Every buffer holding plaintext is wiped before it is released. Nothing here
// keeps state or takes locks; call from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <zq/core/crypto/keys.hpp>
#include <zq/core/file_error.hpp>
#include <zq/core/secret_bytes.hpp>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace zq::files {

inline constexpr std::size_t kChunkSize = 4 * 1024 * 1024;          // 4,194,304
inline constexpr std::size_t kPadUnit = 64 * 1024;                  // 65,536
inline constexpr std::uint64_t kMaxOriginal = 200ull * 1024 * 1024;  // 209,715,200 (50 chunks)
inline constexpr std::size_t kMaxDerivative = kChunkSize;           // thumbnail or preview
// The largest blob file: a full chunk sealed (41 bytes of envelope). A larger
// file is damaged or planted, and is refused before anything is read.
inline constexpr std::size_t kMaxBlobFile = kChunkSize + 41;        // 4,194,345

// The streams of a file item, in this order.
enum class Part : std::uint8_t {
  Original,  // aad id: the item id;              `blobs` chunk index 0, 1, 2, ...
  Thumb,     // aad id: item id + ":thumb";      `blobs` chunk index -1
  Preview,   // aad id: item id + ":preview";    `blobs` chunk index -2
};

// The stream id sealed into the associated data of the part's chunks.
std::string aad_id(Part part, std::string_view item_id);

// The result of encrypting an original.
struct EncryptedFile {
  std::vector<std::string> blob_ids;  // chunk order
  std::vector<std::uint64_t> sizes;   // byte size of each blob file, same order
  std::string sha256;                 // of the whole unpadded plaintext, lower-case hex
  std::uint64_t size = 0;             // plaintext length
};

// Everything needed to read one part of a file item (built by the vault).
struct FileHandle {
  std::string item_id;
  Part part = Part::Original;
  std::vector<std::string> blob_ids;  // chunk order; one for a thumbnail or preview
  crypto::Key32 key;                  // the file key
  std::uint64_t size = 0;             // plaintext size of the part
  std::optional<std::string> sha256;  // expected digest (lower-case hex), originals only
};

// Progress of a transfer; what `done` and `total` count is the caller's choice.
struct Progress {
  std::string item_id;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// A blob just written: its id and the byte size of its file.
struct StoredBlob {
  std::string blob_id;
  std::uint64_t size = 0;
};

// ---- Blob folder layout ---------------------------------------------------

// True when `id` may name a blob file: a hyphenated UUID text.
bool is_blob_id(std::string_view id) noexcept;

// The shard folder name of an id: its first two bytes, or "00" when the id is
// shorter than two bytes or its third byte does not start a character.
std::string shard_of(std::string_view id);

// <dir>/<shard>/<id>, or nothing when `id` is not a blob id.
std::optional<std::filesystem::path> blob_path(const std::filesystem::path& dir,
                                               std::string_view id);

// A new random blob id (UUID version 4, lower-case text). Never derived from
// content or from the item.
std::string new_blob_id();

// Writes `sealed` as the blob `id`: creates the blob and shard folders
// (mode 0700; a missing folder above them with the default mode), writes
// a temporary "<id>.<pid>-<n>.part" of its own (mode 0600, so concurrent
// writers of one id never share it), fsyncs it, closes it and renames it over
// "<id>". On failure the error is returned and the temporary removed. An id that is not a blob id gives
// std::errc::invalid_argument and touches nothing.
std::expected<void, std::error_code> write_blob(const std::filesystem::path& dir,
                                                std::string_view id,
                                                std::span<const std::uint8_t> sealed);

// The bytes of the blob file `id`. NotLocal when it is missing, Integrity
// when the id is not a blob id or the file is larger than kMaxBlobFile
// (nothing is read then), Io for other read errors.
std::expected<std::vector<std::uint8_t>, FileError> read_blob(const std::filesystem::path& dir,
                                                              std::string_view id);

// Deletes the blob's file; every error (a missing file, a bad id) is ignored.
void remove_blob(const std::filesystem::path& dir, std::string_view id) noexcept;

// Deletes the blob's file; true when it is gone afterwards (removed now or
// already missing), false when it could not be removed or `id` is not a
// blob id.
bool delete_blob(const std::filesystem::path& dir, std::string_view id) noexcept;

// ---- Byte sources -----------------------------------------------------------

// Where the content of an original comes from. encrypt_stream reads ahead on
// a helper thread: `read` is called from one thread at a time, though not
// always from the caller's.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `buf.size()` bytes; 0 at the end. std::errc::interrupted asks
  // the caller to retry.
  virtual std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buf) = 0;
};

// An open file, read sequentially.
class FileSource final : public ByteSource {
 public:
  static std::expected<FileSource, std::error_code> open(const std::filesystem::path& path);
  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&& other) noexcept;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buf) override;

 private:
  explicit FileSource(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// Bytes already in memory (not copied; they must outlive the source).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) noexcept : rest_(bytes) {}
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buf) override;

 private:
  std::span<const std::uint8_t> rest_;
};

// Reads until `buf` is full or the source ends; retries interrupted reads.
// Returns the number of bytes read, or the first other read error.
std::expected<std::size_t, std::error_code> read_full(ByteSource& src, std::span<std::uint8_t> buf);

// ---- Running SHA-256 ----------------------------------------------------------

class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();
  void update(std::span<const std::uint8_t> bytes);
  // The digest as 64 lower-case hex characters; ends the computation.
  std::string finish_hex();

 private:
  EVP_MD_CTX* ctx_ = nullptr;
};

// ---- Writing ------------------------------------------------------------------

// Pads `chunk` when `final_chunk` (zeros up to the smallest multiple of 64 KiB
// that is at least max(length, 1)) and seals it with `key` and
// Aad::chunk(aad_id, index, final_chunk). FileError::Crypto on failure.
std::expected<std::vector<std::uint8_t>, FileError> seal_padded(const crypto::Key32& key,
                                                                std::string_view aad_id,
                                                                std::uint64_t index,
                                                                bool final_chunk,
                                                                core::SecretBytes& chunk);

// Encrypts an original from `src` into new blobs of `dir`, hashing while it
// streams (at most two 4 MiB plaintext chunks in memory). More than
// kMaxOriginal bytes: FileError::TooLarge (exactly kMaxOriginal is accepted).
// Read and write errors are FileError::Io, sealing errors FileError::Crypto.
// On any failure every blob this call wrote is removed again.
std::expected<EncryptedFile, FileError> encrypt_stream(const std::filesystem::path& dir,
                                                       std::string_view item_id,
                                                       const crypto::Key32& key, ByteSource& src);
std::expected<EncryptedFile, FileError> encrypt_stream(const std::filesystem::path& dir,
                                                       std::string_view item_id,
                                                       const crypto::Key32& key,
                                                       std::span<const std::uint8_t> bytes);

// Stores a thumbnail or preview as one final chunk (index 0) under a new blob
// id. More than kMaxDerivative bytes: FileError::TooLarge and nothing is
// written. `part` must be Thumb or Preview.
std::expected<StoredBlob, FileError> encrypt_small(const std::filesystem::path& dir,
                                                   std::string_view item_id, Part part,
                                                   const crypto::Key32& key,
                                                   std::span<const std::uint8_t> bytes);

// ---- Reading --------------------------------------------------------------------

// Plaintext of chunk `index` (< handle.blob_ids.size()) with the padding cut.
// FileError::NotLocal when the blob file is missing, Io for other read
// errors, Crypto when it does not open (damaged, moved, wrong key), Integrity
// when its length does not fit the handle's size, the file is larger than
// kMaxBlobFile (nothing is read) or the id is not a blob id.
std::expected<core::SecretBytes, FileError> open_one(const std::filesystem::path& dir,
                                                     const FileHandle& handle, std::size_t index);

// Checks that `sealed` is chunk `index` of the handle's part as open_one
// would find it: it opens under the part's key and position, and its length
// fits the part's size. FileError::Crypto or Integrity when it does not; the
// plaintext is wiped at once.
std::expected<void, FileError> check_chunk(const FileHandle& handle, std::size_t index,
                                           std::span<const std::uint8_t> sealed);

namespace detail {
class ChunkOpener;
}

// check_chunk for one chunk after another with the same buffer (one checker
// per thread at a time): no allocation, zeroing or page faults per chunk.
// The plaintext is wiped after each check, as by check_chunk.
class ChunkChecker {
 public:
  ChunkChecker();
  ChunkChecker(ChunkChecker&&) noexcept;
  ChunkChecker& operator=(ChunkChecker&&) noexcept;
  ~ChunkChecker();
  std::expected<void, FileError> check(const FileHandle& handle, std::size_t index,
                                       std::span<const std::uint8_t> sealed);

 private:
  std::unique_ptr<detail::ChunkOpener> opener_;
};

// Checks the total plaintext length against handle.size and, when the handle
// has one, the digest against handle.sha256 (exact text). Finishes `sha`.
// FileError::Integrity on any mismatch.
std::expected<void, FileError> verify(const FileHandle& handle, std::uint64_t length, Sha256& sha);

// The whole plaintext of the part, verified as by decrypt_to_memory, written
// straight into `out` (exactly handle.size bytes, else FileError::Integrity):
// for a caller that hands the content on in a buffer of its own, with no
// second copy. Chunks other than the last open in place. On failure all of
// `out` is wiped.
std::expected<void, FileError> decrypt_into(const std::filesystem::path& dir, const FileHandle& handle,
                                            std::span<std::uint8_t> out);

// The whole plaintext of the part, verified. A handle whose size is over
// kMaxOriginal is refused with FileError::TooLarge before anything is
// allocated. On failure the partial content is wiped.
std::expected<core::SecretBytes, FileError> decrypt_to_memory(const std::filesystem::path& dir,
                                                              const FileHandle& handle);

// Writes the verified plaintext of the part to `dest`. The content goes to a
// new temporary file beside `dest` (".<name>.<random>.zq-export", created
// exclusively, mode 0600, never following a link), is verified, given the
// default mode of a new file (0666 less the umask) and flushed to disk, then
// renamed over `dest`. On any failure the temporary file is
// removed and `dest` is left as it was.
std::expected<void, FileError> export_file(const std::filesystem::path& dir,
                                           const FileHandle& handle,
                                           const std::filesystem::path& dest);

}  // namespace zq::files
