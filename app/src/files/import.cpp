// import_one: one path from the user's disk to an encrypted file item.
//
// Blob files are written before the item exists; when recording the item
// fails they are deleted again, so a failed import leaves nothing behind.
// The vault lock is taken only for the blob folder and for recording.

#include <zq/app/files.hpp>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zq/app/app.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/blob.hpp>
#include <zq/core/uuid.hpp>
#include <zq/core/vault.hpp>
#include <zq/core/vault_files.hpp>
#include <zq/media/sniff.hpp>
#include <zq/native/media/media.hpp>

namespace zq::app::files {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kCategories = {"photo", "document", "id_document", "other"};

std::string unreadable(int err) { return "无法读取：" + std::error_code(err, std::generic_category()).message(); }

// An open file read from the current position.
class FdSource final : public zq::files::ByteSource {
 public:
  explicit FdSource(int fd) noexcept : fd_(fd) {}
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buf) override {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
};

// Streams through an 8 KiB buffer, as a buffered reader would.
class Buffered final : public zq::files::ByteSource {
 public:
  explicit Buffered(zq::files::ByteSource& inner) : inner_(inner) {}
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> out) override {
    if (out.size() >= buf_.size()) return inner_.read(out);
    if (pos_ == len_) {
      auto n = inner_.read(buf_);
      if (!n) return n;
      pos_ = 0;
      len_ = *n;
      if (len_ == 0) return 0;
    }
    const std::size_t n = std::min(out.size(), len_ - pos_);
    std::memcpy(out.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  zq::files::ByteSource& inner_;
  std::array<std::uint8_t, 8192> buf_{};
  std::size_t pos_ = 0, len_ = 0;
};

class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// The whole file from `fd` (at most `size` bytes) into `buf`, which keeps
// its block from file to file: resizing clears only the difference to the
// previous file's length, and the read overwrites the rest.
std::expected<void, std::string> read_whole(int fd, std::uint64_t size, core::SecretBytes& buf) {
  buf.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(unreadable(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  buf.resize(got);  // a file that shrank meanwhile: what is there
  return {};
}

std::optional<vault::Derivative> derivative(const fs::path& dir, const std::string& id, const crypto::Key32& key,
                                            zq::files::Part part, const media::EncodedImage& img) {
  if (img.bytes.size() > kMaxDerivative) return std::nullopt;
  auto stored = zq::files::encrypt_small(dir, id, part, key, img.bytes);
  if (!stored) return std::nullopt;
  vault::Derivative d;
  d.blob = stored->blob_id;
  d.mime = std::string(img.mime);
  d.stored_size = stored->size;
  d.size = img.bytes.size();
  d.w = img.width;
  d.h = img.height;
  return d;
}

}  // namespace

std::expected<ImportOutcome, std::string> import_one(App& app, const std::string& path, const ImportOptions& options) {
  core::SecretBytes scratch;
  return import_one(app, path, options, scratch);
}

std::expected<ImportOutcome, std::string> import_one(App& app, const std::string& path, const ImportOptions& options,
                                                     core::SecretBytes& scratch) {
  const std::string name = file_name(path);
  // A symbolic link is not followed, as the scan does not follow one: a
  // link put among the user's files must not bring in what it points to.
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) return std::unexpected(unreadable(errno));
  if (!S_ISREG(seen.st_mode)) return std::unexpected(std::string("不是文件"));
  if (static_cast<std::uint64_t>(seen.st_size) > kMaxImport) return std::unexpected(std::string("超过 200 MB 上限"));

  // Opened without blocking and checked again: a FIFO or device swapped in
  // after the look above must not hold this thread, nor a link be followed.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ELOOP) return std::unexpected(std::string("不是文件"));
    return std::unexpected(unreadable(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(unreadable(errno));
  if (!S_ISREG(st.st_mode) || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
    return std::unexpected(std::string("不是文件"));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImport) return std::unexpected(std::string("超过 200 MB 上限"));
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

  std::vector<std::uint8_t> head_bytes(kHeadSize);
  ssize_t hn;
  do {
    hn = ::pread(fd.get(), head_bytes.data(), head_bytes.size(), 0);
  } while (hn < 0 && errno == EINTR);
  if (hn < 0) return std::unexpected(unreadable(errno));
  head_bytes.resize(static_cast<std::size_t>(hn));
  const auto [sniffed_mime, kind] = media::sniff(name, head_bytes);

  auto dir = with_vault(app.state(), [](vault::Vault& v) { return vault::VaultResult<fs::path>(v.blob_dir()); });
  if (!dir) return std::unexpected(dir.error().message);
  const std::string id = core::uuid_v7();
  auto key = crypto::Key32::generate();
  if (!key) return std::unexpected(key.error().message());

  std::string filename = name;
  std::string mime = sniffed_mime;
  PreparedImage prepared;
  std::optional<media::EncodedImage> thumb;
  std::expected<zq::files::EncryptedFile, zq::files::FileError> enc = std::unexpected(zq::files::FileError::Cancelled());
  if (kind == media::FileKind::text || kind == media::FileKind::other) {
    FdSource raw(fd.get());
    Buffered reader(raw);
    enc = zq::files::encrypt_stream(*dir, id, *key, reader);
  } else {
    if (auto read = read_whole(fd.get(), static_cast<std::uint64_t>(st.st_size), scratch); !read)
      return std::unexpected(read.error());
    const std::span<const std::uint8_t> whole = scratch.span();
    if (kind == media::FileKind::pdf) {
      thumb = native::media::pdf_thumbnail(whole, kThumbEdge);
    } else {
      prepared = prepare_image(whole, kind, options.strip_metadata, options.compress);
      thumb = std::move(prepared.thumb);
      if (prepared.mime) {
        mime = std::string(*prepared.mime);
        filename = with_extension(name);
      }
    }
    enc = zq::files::encrypt_stream(*dir, id, *key, prepared.stored ? prepared.stored->span() : whole);
  }
  if (!enc) return std::unexpected(file_err(enc.error()).message);

  const auto thumb_rec = thumb ? derivative(*dir, id, *key, zq::files::Part::Thumb, *thumb) : std::nullopt;
  const auto preview_rec =
      prepared.preview ? derivative(*dir, id, *key, zq::files::Part::Preview, *prepared.preview) : std::nullopt;

  std::string category(default_category(kind));
  if (options.category &&
      std::find(kCategories.begin(), kCategories.end(), *options.category) != kCategories.end())
    category = *options.category;

  nlohmann::json body = nlohmann::json::object();
  body["filename"] = filename;
  body["mime"] = mime;
  body["category"] = category;
  body["sensitive"] = options.sensitive;
  body["tags"] = options.tags;
  if (prepared.width) body["width"] = *prepared.width;
  if (prepared.height) body["height"] = *prepared.height;
  if (prepared.taken_at) body["taken_at"] = *prepared.taken_at;
  body["metadata_removed"] = prepared.metadata_removed;

  auto recorded = with_vault(app.state(), [&](vault::Vault& v) {
    return v.add_file(id, *key, *enc, std::move(body), thumb_rec, preview_rec);
  });
  if (!recorded) {
    for (const auto& blob : enc->blob_ids) zq::files::remove_blob(*dir, blob);
    if (thumb_rec) zq::files::remove_blob(*dir, thumb_rec->blob);
    if (preview_rec) zq::files::remove_blob(*dir, preview_rec->blob);
    return std::unexpected(recorded.error().message);
  }
  ImportOutcome out;
  out.path = path;
  out.name = name;
  out.id = id;
  out.metadata_removed = prepared.metadata_removed;
  out.metadata_kept = prepared.metadata_kept;
  if (prepared.unreadable) out.warning = std::string(kUnreadablePicture);
  return out;
}

}  // namespace zq::app::files
