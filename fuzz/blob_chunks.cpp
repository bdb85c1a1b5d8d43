// Reading file chunks back from the blob folder: blob files may be damaged
// or swapped on disk, and the handle (ids, size) arrives in item bodies from
// other devices. The first input byte picks what the rest drives:
//   0  a blob file's bytes, never sealed: refused as Crypto, nothing returned;
//   1  a plaintext sealed as chunk `index` of `count`, read with a handle of
//      any size: accepted exactly when its length fits that size, and then
//      cut to the size's share of the chunk, prefix intact;
//   2  a blob id: only a hyphenated UUID becomes a path, inside its shard.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <zq/core/blob.hpp>
#include <zq/core/crypto/envelope.hpp>

#include "fuzz_check.hpp"

namespace fs = std::filesystem;
using namespace zq::files;

namespace {

constexpr const char* kItem = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kBlob = "5b1f0c8e-2d3a-4b6c-9e7f-0a1b2c3d4e5f";

const fs::path& blob_dir() {
  static const fs::path dir = [] {
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string templ = (base / "zq-fuzz-blobs-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    std::atexit([] { std::error_code ignored; fs::remove_all(blob_dir(), ignored); });
    return fs::path(templ);
  }();
  return dir;
}

zq::crypto::Key32 file_key() {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(0x5a);
  return zq::crypto::Key32::from_bytes(bytes).value();
}

// Puts bytes where the reader looks for blob `id` (no flush: speed matters
// more than durability here).
void place(std::string_view id, std::span<const std::uint8_t> bytes) {
  const auto path = blob_path(blob_dir(), id);
  FUZZ_CHECK(path.has_value());
  fs::create_directories(path->parent_path());
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good());
}

Part part_of(std::uint8_t b) {
  return static_cast<Part>(b % 3);
}

void unsealed_blob(zq::fuzz::Input& in) {
  FileHandle h{.item_id = kItem, .part = part_of(in.byte()), .blob_ids = {kBlob},
               .key = file_key(), .size = in.u64(2), .sha256 = std::nullopt};
  place(kBlob, in.rest());
  const auto one = open_one(blob_dir(), h, 0);
  FUZZ_CHECK(!one && one.error().kind == FileError::Kind::Crypto);
  const auto all = decrypt_to_memory(blob_dir(), h);
  FUZZ_CHECK(!all && all.error().kind == FileError::Kind::Crypto);
}

// The plaintext bytes chunk `index` carries in a part of `size` bytes.
std::uint64_t share_of(std::uint64_t size, std::uint64_t index) {
  if (index >= size / kChunkSize + 1) return 0;
  return std::min<std::uint64_t>(size - index * kChunkSize, kChunkSize);
}

void sealed_chunk(zq::fuzz::Input& in) {
  const std::size_t count = 1 + in.byte() % 60;
  const std::size_t index = in.byte() % count;
  const bool final_chunk = index + 1 == count;
  // Sizes near this chunk's own range are the interesting ones.
  const std::uint8_t how = in.byte();
  std::uint64_t size = 0;
  if (how & 1) {
    size = in.u64();
  } else {
    const auto delta = static_cast<std::int64_t>(in.u64(2)) - 0x8000;
    const auto base = static_cast<std::int64_t>(index * kChunkSize);
    size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, base + delta));
  }
  const auto plain = in.rest();

  FileHandle h{.item_id = kItem, .part = part_of(how >> 1), .blob_ids = {},
               .key = file_key(), .size = size, .sha256 = std::nullopt};
  for (std::size_t i = 0; i < count; ++i) h.blob_ids.push_back(new_blob_id());
  const auto sealed = zq::crypto::seal(
      h.key, zq::crypto::Aad::chunk(aad_id(h.part, kItem), index, final_chunk), plain);
  FUZZ_CHECK(sealed.has_value());
  place(h.blob_ids[index], *sealed);

  const std::uint64_t share = share_of(size, index);
  const bool fits = final_chunk ? plain.size() >= share : plain.size() == share;
  const auto got = open_one(blob_dir(), h, index);
  fs::remove(*blob_path(blob_dir(), h.blob_ids[index]));
  if (!fits) {
    FUZZ_CHECK(!got && got.error().kind == FileError::Kind::Integrity);
    return;
  }
  FUZZ_CHECK(got.has_value());
  FUZZ_CHECK(got->size() == share);
  FUZZ_CHECK(std::equal(got->begin(), got->end(), plain.begin()));
}

bool uuid_shaped(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}

void blob_id(zq::fuzz::Input& in) {
  const auto bytes = in.rest();
  const std::string id(bytes.begin(), bytes.end());
  const auto path = blob_path(blob_dir(), id);
  FUZZ_CHECK(is_blob_id(id) == uuid_shaped(id));
  FUZZ_CHECK(path.has_value() == is_blob_id(id));
  if (path) {
    FUZZ_CHECK(path->parent_path() == blob_dir() / id.substr(0, 2));
    FUZZ_CHECK(path->filename() == id);
    return;
  }
  FileHandle h{.item_id = kItem, .part = Part::Original, .blob_ids = {id},
               .key = file_key(), .size = 1, .sha256 = std::nullopt};
  const auto got = open_one(blob_dir(), h, 0);
  FUZZ_CHECK(!got && got.error().kind == FileError::Kind::Integrity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zq::fuzz::Input in(data, size);
  switch (in.byte() % 3) {
    case 0: unsealed_blob(in); break;
    case 1: sealed_chunk(in); break;
    default: blob_id(in); break;
  }
  return 0;
}
