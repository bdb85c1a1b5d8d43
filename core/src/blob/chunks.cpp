// Cutting content into chunks, padding and sealing them, and reading them back.

#include <zq/core/blob.hpp>

#include <algorithm>
#include <array>
#include <future>
#include <system_error>
#include <cerrno>

#include <zq/core/crypto/envelope.hpp>

#include "io.hpp"

namespace zq::files {

namespace fs = std::filesystem;

namespace {

static_assert(kMaxBlobFile == crypto::sealed_size(kChunkSize));

// Blob writes (with their flush to disk) that may run while the next chunk
// is sealed.
constexpr std::size_t kWritesInFlight = 3;

// Smallest multiple of the padding unit that is at least max(n, 1).
std::size_t padded_length(std::size_t n) {
  const std::size_t units = (std::max<std::size_t>(n, 1) + kPadUnit - 1) / kPadUnit;
  return units * kPadUnit;
}

// Pads `chunk` when it is the final one and seals it into `out` (resized to
// fit). Returns the sealed length.
std::expected<std::size_t, FileError> seal_chunk_into(const crypto::Key32& key,
                                                      std::string_view stream_id,
                                                      std::uint64_t index, bool final_chunk,
                                                      core::SecretBytes& chunk,
                                                      std::vector<std::uint8_t>& out) {
  if (final_chunk) chunk.resize(padded_length(chunk.size()));
  const std::size_t need = crypto::sealed_size(chunk.size());
  if (out.size() < need) out.resize(need);
  auto n = crypto::seal_into(key, crypto::Aad::chunk(stream_id, index, final_chunk), chunk.span(),
                             std::span<std::uint8_t>(out.data(), need));
  if (!n) return std::unexpected(FileError::Crypto(n.error()));
  return *n;
}

// Plaintext bytes that chunk `index` of a part of `size` bytes carries.
std::uint64_t expected_length(std::uint64_t size, std::uint64_t index) {
  const std::uint64_t start = index * kChunkSize;  // index < 2^40 in any real handle
  if (index > (UINT64_MAX / kChunkSize) || start >= size) return 0;
  return std::min<std::uint64_t>(size - start, kChunkSize);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FileError> seal_padded(const crypto::Key32& key,
                                                                std::string_view aad_id,
                                                                std::uint64_t index,
                                                                bool final_chunk,
                                                                core::SecretBytes& chunk) {
  std::vector<std::uint8_t> sealed;
  auto n = seal_chunk_into(key, aad_id, index, final_chunk, chunk, sealed);
  if (!n) return std::unexpected(n.error());
  sealed.resize(*n);
  return sealed;
}

std::expected<EncryptedFile, FileError> encrypt_stream(const fs::path& dir, std::string_view item_id,
                                                       const crypto::Key32& key, ByteSource& src) {
  // The work is pipelined: while the current chunk is sealed on this thread,
  // one helper hashes it, another reads the next chunk, and up to
  // kWritesInFlight earlier blobs are written in the background. The blobs
  // are flushed to disk together at the end (commit_parts), before this
  // returns: the caller records them only once they are durable. Plaintext
  // is still held in just two chunk buffers.
  struct Slot {
    std::vector<std::uint8_t> sealed;
    std::future<std::expected<void, std::error_code>> written;
  };
  std::array<Slot, kWritesInFlight> slots;
  EncryptedFile out;

  // Leaves nothing behind: a failed import must not strand blobs on disk.
  // Writes still running are waited for first, so none lands after the clean-up.
  auto fail = [&](FileError e) -> std::expected<EncryptedFile, FileError> {
    for (auto& slot : slots) {
      if (slot.written.valid()) slot.written.wait();
    }
    for (const auto& id : out.blob_ids) {
      detail::remove_part(dir, id);
      remove_blob(dir, id);
    }
    return std::unexpected(std::move(e));
  };
  // Takes the result of the write that last used `slot`, if any.
  auto settle = [](Slot& slot) -> std::expected<void, std::error_code> {
    if (!slot.written.valid()) return {};
    return slot.written.get();
  };

  const std::string stream_id = aad_id(Part::Original, item_id);
  // Both buffers hold a full chunk from the start, so padding a final chunk
  // in place never moves its bytes while they are being hashed.
  core::SecretBytes cur(kChunkSize);
  core::SecretBytes next;
  next.reserve(kChunkSize);
  auto first = read_full(src, cur.span());
  if (!first) return fail(FileError::Io(first.error()));
  cur.resize(*first);

  Sha256 sha;
  std::uint64_t total = 0;
  for (std::uint64_t index = 0;; ++index) {
    total += cur.size();
    if (total > kMaxOriginal) return fail(FileError::TooLarge());
    // The tasks started below only touch `cur`, `next`, `src` and `sha`, which
    // outlive them; their futures wait for them when they go out of scope, so
    // every early return below is safe.

    // Hash the unpadded bytes [0, size) while this thread seals; padding only
    // writes past them, within the buffer's capacity.
    const std::span<const std::uint8_t> plain = cur.span();
    auto hashed = detail::start_task([&sha, plain] { sha.update(plain); });

    // Look ahead one chunk, also in the background: only a full chunk can be
    // followed by more data, and its final flag depends on whether any does.
    const bool full = cur.size() == kChunkSize;
    std::future<std::expected<std::size_t, std::error_code>> ahead;
    if (full) {
      // The old plaintext in `next` is overwritten by the read, and whatever
      // the read does not reach is wiped by the resize after it.
      next.resize(kChunkSize);
      const std::span<std::uint8_t> into = next.span();
      ahead = detail::start_task([&src, into] { return read_full(src, into); });
    }

    Slot& slot = slots[index % kWritesInFlight];
    if (auto w = settle(slot); !w) return fail(FileError::Io(w.error()));
    // A full chunk is sealed as not final while the next one is read; when
    // nothing follows after all (a size that is a multiple of 4 MiB) it is
    // sealed once more, as the final chunk.
    bool final_chunk = !full;
    auto len = seal_chunk_into(key, stream_id, index, final_chunk, cur, slot.sealed);
    if (full) {
      auto n = ahead.get();
      if (!n) return fail(FileError::Io(n.error()));
      next.resize(*n);
      if (*n == 0) {
        final_chunk = true;
        if (len) len = seal_chunk_into(key, stream_id, index, true, cur, slot.sealed);
      }
    }
    hashed.wait();
    if (!len) return fail(len.error());

    out.blob_ids.push_back(new_blob_id());
    out.sizes.push_back(*len);
    slot.written = detail::start_task([&dir, &slot, id = out.blob_ids.back(), n = *len] {
      return detail::write_part(dir, id, std::span<const std::uint8_t>(slot.sealed.data(), n));
    });

    if (final_chunk) break;
    std::swap(cur, next);  // `next` now holds the old chunk, overwritten by the next read
  }
  for (auto& slot : slots) {
    if (auto w = settle(slot); !w) return fail(FileError::Io(w.error()));
  }
  if (auto c = detail::commit_parts(dir, out.blob_ids); !c) return fail(FileError::Io(c.error()));
  out.sha256 = sha.finish_hex();
  out.size = total;
  return out;
}

std::expected<EncryptedFile, FileError> encrypt_stream(const fs::path& dir, std::string_view item_id,
                                                       const crypto::Key32& key,
                                                       std::span<const std::uint8_t> bytes) {
  MemorySource src(bytes);
  return encrypt_stream(dir, item_id, key, src);
}

std::expected<StoredBlob, FileError> encrypt_small(const fs::path& dir, std::string_view item_id,
                                                   Part part, const crypto::Key32& key,
                                                   std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxDerivative) return std::unexpected(FileError::TooLarge());
  core::SecretBytes chunk;
  chunk.reserve(padded_length(bytes.size()));
  chunk.append(bytes);
  std::vector<std::uint8_t> sealed;
  auto len = seal_chunk_into(key, aad_id(part, item_id), 0, true, chunk, sealed);
  if (!len) return std::unexpected(len.error());
  std::string id = new_blob_id();
  if (auto w = write_blob(dir, id, std::span<const std::uint8_t>(sealed.data(), *len)); !w) {
    return std::unexpected(FileError::Io(w.error()));
  }
  return StoredBlob{std::move(id), *len};
}

namespace detail {

std::expected<void, FileError> ChunkOpener::read_sealed(const fs::path& dir, const FileHandle& handle,
                                                        std::size_t index) {
  const auto path = blob_path(dir, handle.blob_ids.at(index));
  // An id that cannot be a blob file name comes from a damaged body.
  if (!path) return std::unexpected(FileError::Integrity());
  if (auto r = read_file_into(*path, sealed_, kMaxBlobFile); !r) {
    const auto& ec = r.error();
    // No chunk is ever stored larger; reading one would only cost memory.
    if (ec == std::errc::file_too_large) return std::unexpected(FileError::Integrity());
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      return std::unexpected(FileError::NotLocal());
    }
    return std::unexpected(FileError::Io(ec));
  }
  return {};
}

std::expected<std::span<const std::uint8_t>, FileError> ChunkOpener::open(
    const fs::path& dir, const FileHandle& handle, std::size_t index) {
  if (auto r = read_sealed(dir, handle, index); !r) {
    plain_.clear();
    return std::unexpected(r.error());
  }
  return unseal(handle, index, sealed_);
}

std::expected<std::span<const std::uint8_t>, FileError> ChunkOpener::open_to(
    const fs::path& dir, const FileHandle& handle, std::size_t index, std::span<std::uint8_t> dest) {
  const std::size_t n = handle.blob_ids.size();
  const std::uint64_t expected = expected_length(handle.size, index);
  if (index >= n || dest.size() < expected) return std::unexpected(FileError::Integrity());
  if (index + 1 == n) {
    // The last chunk carries padding past the part's end: opened in the
    // opener's buffer and cut to its share.
    auto chunk = open(dir, handle, index);
    if (!chunk) return std::unexpected(chunk.error());
    std::copy(chunk->begin(), chunk->end(), dest.begin());
    return dest.first(chunk->size());
  }
  if (auto r = read_sealed(dir, handle, index); !r) return std::unexpected(r.error());
  // Any other chunk is exactly its share: a sealed length that does not say
  // so is refused before anything is opened.
  if (crypto::opened_size(sealed_.size()) != expected)
    return std::unexpected(FileError::Integrity());
  const auto into = dest.first(static_cast<std::size_t>(expected));
  auto len = crypto::open_into(handle.key, crypto::Aad::chunk(aad_id(handle.part, handle.item_id), index, false),
                               sealed_, into);
  if (!len) {
    core::secure_wipe(into.data(), into.size());
    return std::unexpected(FileError::Crypto(len.error()));
  }
  if (*len != expected) {
    core::secure_wipe(into.data(), into.size());
    return std::unexpected(FileError::Integrity());
  }
  return into;
}

std::expected<std::span<const std::uint8_t>, FileError> ChunkOpener::unseal(
    const FileHandle& handle, std::size_t index, std::span<const std::uint8_t> sealed) {
  const std::size_t n = handle.blob_ids.size();
  if (index >= n || sealed.size() > kMaxBlobFile) {
    plain_.clear();
    return std::unexpected(FileError::Integrity());
  }
  const bool final_chunk = index + 1 == n;
  // The previous chunk's plaintext is overwritten by this one (the buffer is
  // usually the same size already); a shrinking resize wipes what it drops.
  plain_.resize(crypto::opened_size(sealed.size()));
  auto len = crypto::open_into(handle.key,
                               crypto::Aad::chunk(aad_id(handle.part, handle.item_id), index,
                                                  final_chunk),
                               sealed, plain_.span());
  if (!len) {
    plain_.clear();
    return std::unexpected(FileError::Crypto(len.error()));
  }
  plain_.resize(*len);

  const std::uint64_t expected = expected_length(handle.size, index);
  // A final chunk may carry padding (cut below); any other chunk is exact.
  if (plain_.size() < expected || (!final_chunk && plain_.size() != expected)) {
    plain_.clear();
    return std::unexpected(FileError::Integrity());
  }
  plain_.resize(static_cast<std::size_t>(expected));
  return plain_.span();
}

}  // namespace detail

std::expected<core::SecretBytes, FileError> open_one(const fs::path& dir, const FileHandle& handle,
                                                     std::size_t index) {
  detail::ChunkOpener opener;
  auto chunk = opener.open(dir, handle, index);
  if (!chunk) return std::unexpected(chunk.error());
  return opener.take();
}

std::expected<void, FileError> check_chunk(const FileHandle& handle, std::size_t index,
                                           std::span<const std::uint8_t> sealed) {
  detail::ChunkOpener opener;
  auto chunk = opener.unseal(handle, index, sealed);
  if (!chunk) return std::unexpected(chunk.error());
  return {};
}

ChunkChecker::ChunkChecker() : opener_(std::make_unique<detail::ChunkOpener>()) {}
ChunkChecker::ChunkChecker(ChunkChecker&&) noexcept = default;
ChunkChecker& ChunkChecker::operator=(ChunkChecker&&) noexcept = default;
ChunkChecker::~ChunkChecker() = default;

std::expected<void, FileError> ChunkChecker::check(const FileHandle& handle, std::size_t index,
                                                   std::span<const std::uint8_t> sealed) {
  auto chunk = opener_->unseal(handle, index, sealed);
  if (!chunk) return std::unexpected(chunk.error());  // nothing left to wipe
  opener_->wipe();
  return {};
}

std::expected<void, FileError> verify(const FileHandle& handle, std::uint64_t length, Sha256& sha) {
  const std::string digest = sha.finish_hex();
  if (length != handle.size) return std::unexpected(FileError::Integrity());
  if (handle.sha256 && *handle.sha256 != digest) return std::unexpected(FileError::Integrity());
  return {};
}

std::expected<void, FileError> decrypt_into(const fs::path& dir, const FileHandle& handle,
                                            std::span<std::uint8_t> out) {
  auto fail = [&out](FileError e) -> std::expected<void, FileError> {
    core::secure_wipe(out.data(), out.size());
    return std::unexpected(std::move(e));
  };
  if (handle.size > kMaxOriginal) return fail(FileError::TooLarge());
  if (out.size() != handle.size) return fail(FileError::Integrity());
  Sha256 sha;
  std::size_t at = 0;
  detail::ChunkOpener opener;
  for (std::size_t i = 0; i < handle.blob_ids.size(); ++i) {
    // Each chunk but the last is exactly kChunkSize, so chunk i lands at
    // i * kChunkSize; lengths that would pass the end are refused by open_to.
    auto chunk = opener.open_to(dir, handle, i, out.subspan(std::min(at, out.size())));
    if (!chunk) return fail(chunk.error());
    sha.update(*chunk);
    at += chunk->size();
  }
  if (auto v = verify(handle, at, sha); !v) return fail(v.error());
  return {};
}

std::expected<core::SecretBytes, FileError> decrypt_to_memory(const fs::path& dir,
                                                              const FileHandle& handle) {
  // The size comes from an item body that may have arrived by sync: never
  // let it decide how much memory to take beyond what an import can produce.
  if (handle.size > kMaxOriginal) return std::unexpected(FileError::TooLarge());
  core::SecretBytes all;
  all.reserve(static_cast<std::size_t>(handle.size));
  Sha256 sha;
  std::uint64_t total = 0;
  detail::ChunkOpener opener;
  for (std::size_t i = 0; i < handle.blob_ids.size(); ++i) {
    auto chunk = opener.open(dir, handle, i);
    if (!chunk) return std::unexpected(chunk.error());
    sha.update(*chunk);
    // Chunk lengths never add up past handle.size (each is cut to its share),
    // so this never reallocates and leaves no unwiped copy behind.
    all.append(*chunk);
    total += chunk->size();
  }
  if (auto v = verify(handle, total, sha); !v) return std::unexpected(v.error());
  return all;
}

}  // namespace zq::files
