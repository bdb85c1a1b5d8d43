/*
 * Builds file items with known plaintext and reads them back, so that tests can compare what went
 * in with what comes out. add_test_file encrypts into the blob folder first and records the item
 * last, returning plaintext, key and blob ids together; read_part goes the other way through a
 * file handle. Both throw on failure, since gtest's ASSERT macros work only in functions returning
 * void. The path helpers let a test find, damage or remove a blob without going through the vault.
 */
#pragma once
// File items with real blob files for the vault's blob and import tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "zq/core/blob.hpp"
#include "zq/core/vault.hpp"

namespace zq::vault::testing {

inline std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  // The value wraps at 256: seed 100 gives 100, 131, 162 and, at i = 6, 286 - 256 = 30. As i * 31
  // repeats every 256 bytes, i >> 9 adds one per 512 bytes to keep neighbouring blocks different.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
  return v;
}

struct StoredFile {
  std::string id;
  crypto::Key32 key;
  std::vector<std::uint8_t> data;
  files::EncryptedFile enc;
  // Unset when the file was added without that part; the matching byte vector is then empty.
  std::optional<Derivative> thumb, preview;
  std::vector<std::uint8_t> thumb_bytes, preview_bytes;
};

// Encrypts `size` bytes (and optionally a thumbnail and a preview) into the
// vault's blob folder and records the file item, as the import pipeline does.
inline StoredFile add_test_file(Vault& v, std::size_t size, bool thumb, bool preview,
                                nlohmann::json body = {{"name", "a.bin"}, {"mime", "application/octet-stream"}}) {
  StoredFile f;
  f.id = core::uuid_v7();
  f.key = *crypto::Key32::generate();
  // The seed is the size modulo 256, so 70000 gives 112, and two files of one size hold the same
  // plaintext.
  f.data = bytes_of(size, static_cast<std::uint8_t>(size));
  auto enc = files::encrypt_stream(v.blob_dir(), f.id, f.key, f.data);
  if (!enc) throw std::runtime_error(enc.error().message());
  f.enc = *enc;
  auto small = [&](files::Part part, std::vector<std::uint8_t>& bytes) {
    // Different seeds let a test notice a thumbnail returned in place of a preview.
    bytes = bytes_of(3000, part == files::Part::Thumb ? 1 : 2);
    auto s = files::encrypt_small(v.blob_dir(), f.id, part, f.key, bytes);
    if (!s) throw std::runtime_error(s.error().message());
    return Derivative{s->blob_id, "image/jpeg", s->size, bytes.size(), 64, 48};
  };
  if (thumb) f.thumb = small(files::Part::Thumb, f.thumb_bytes);
  if (preview) f.preview = small(files::Part::Preview, f.preview_bytes);
  auto added = v.add_file(f.id, f.key, f.enc, std::move(body), f.thumb, f.preview);
  if (!added) throw std::runtime_error(added.error().message());
  return f;
}

// The decrypted content of a part, read through the vault's handle.
inline std::vector<std::uint8_t> read_part(Vault& v, const std::string& id, files::Part part) {
  auto h = v.file_handle(id, part);
  if (!h) throw std::runtime_error(h.error().message());
  auto plain = files::decrypt_to_memory(v.blob_dir(), *h);
  if (!plain) throw std::runtime_error(plain.error().message());
  return {plain->begin(), plain->end()};
}

inline std::vector<std::filesystem::path> blob_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  // The recursive iterator would throw on a missing folder.
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  // Directory order is unspecified; sorting lets two snapshots be compared with ==.
  std::sort(out.begin(), out.end());
  return out;
}

inline std::filesystem::path blob_file(const Vault& v, const std::string& blob_id) {
  return *files::blob_path(v.blob_dir(), blob_id);
}

inline std::vector<std::uint8_t> read_bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes_to(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  // Old content is replaced, not extended; the parent folder must already exist.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives the vault a server link (what eviction requires).
inline void link_server(const std::filesystem::path& db) {
  sql_exec(db, "UPDATE account SET server_url = 'https://sync.example', device_id = 'dev-1'");
}

}  // namespace zq::vault::testing
