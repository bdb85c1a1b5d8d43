// bcrypt_pbkdf as OpenBSD defines it (and OpenSSH uses for its key files),
// on a Blowfish of our own: no Debian library exports it, and the expensive
// "eksblowfish" key schedule is not something OpenSSL's Blowfish offers.

#include <zq/ssh/bcrypt_pbkdf.hpp>

#include <array>
#include <cstring>

#include <openssl/sha.h>

#include <zq/core/secret_bytes.hpp>

#include "blowfish_pi.hpp"

namespace zq::ssh {
namespace {

// Stretches a password and salt into up to 1024 bytes of key material. bcrypt_pbkdf hashes both
// with SHA-512 and calls bcrypt_hash once per round, which keys a fresh Blowfish state and
// encrypts a fixed text with it. The rounds of one block are folded together by XOR, and the
// block's bytes are then spread across the output. Each block differs through a counter appended
// to the salt.
constexpr std::size_t kWords = 8;        // 256-bit bcrypt hash
constexpr std::size_t kHashSize = kWords * 4;

// The 18 subkeys and four S-boxes of 256 words, the boxes laid end to end in `s`. Copying is
// deleted so that no second copy of the key-dependent state arises by accident; the destructor
// wipes this one.
struct Blowfish {
  std::array<std::uint32_t, 18> p;
  std::array<std::uint32_t, 1024> s;

  Blowfish() : p(detail::kBlowfishP), s(detail::kBlowfishS) {}
  ~Blowfish() { core::secure_wipe(this, sizeof(*this)); }
  Blowfish(const Blowfish&) = delete;
  Blowfish& operator=(const Blowfish&) = delete;

  std::uint32_t f(std::uint32_t x) const noexcept {
    return ((s[x >> 24] + s[0x100 + ((x >> 16) & 0xff)]) ^ s[0x200 + ((x >> 8) & 0xff)]) + s[0x300 + (x & 0xff)];
  }

  // Each turn does two rounds with the halves in alternating roles, which saves the swap after
  // every round. The crossed assignment at the end puts the halves in their final places.
  void encipher(std::uint32_t& xl, std::uint32_t& xr) const noexcept {
    std::uint32_t l = xl ^ p[0], r = xr;
    for (int i = 1; i <= 16; i += 2) {
      r ^= f(l) ^ p[i];
      l ^= f(r) ^ p[i + 1];
    }
    xl = r ^ p[17];
    xr = l;
  }

  // Reads the next 32-bit big-endian word of `data`, wrapping around.
  static std::uint32_t stream_word(std::span<const std::uint8_t> data, std::size_t& j) noexcept {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
      // The wrap is tested before each byte, so a word may straddle the end: with 6 bytes, the
      // second word takes bytes 4, 5, 0 and 1. `data` must not be empty.
      if (j >= data.size()) j = 0;
      w = (w << 8) | data[j++];
    }
    return w;
  }

  // The salted key schedule; with an empty `salt` the plain one (expand0).
  void expand(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> key) noexcept {
    std::size_t j = 0;
    // The 18 words take 72 bytes, so a 64-byte key supplies its first 8 bytes again for the last
    // two.
    for (auto& w : p) w ^= stream_word(key, j);
    j = 0;
    // These halves carry over from one call of `next` to the following one, as does the salt
    // position `j`. Every table entry thus depends on those written before it, and the order P
    // then S matters.
    std::uint32_t l = 0, r = 0;
    auto next = [&](std::uint32_t& a, std::uint32_t& b) {
      if (!salt.empty()) {
        l ^= stream_word(salt, j);
        r ^= stream_word(salt, j);
      }
      encipher(l, r);
      a = l;
      b = r;
    };
    for (std::size_t i = 0; i < p.size(); i += 2) next(p[i], p[i + 1]);
    for (std::size_t i = 0; i < s.size(); i += 2) next(s[i], s[i + 1]);
  }
};

void bcrypt_hash(const std::uint8_t* sha2pass, const std::uint8_t* sha2salt, std::uint8_t* out) noexcept {
  static constexpr char kMagic[] = "OxychromaticBlowfishSwatDynamite";
  const std::span<const std::uint8_t> pass(sha2pass, SHA512_DIGEST_LENGTH);
  const std::span<const std::uint8_t> salt(sha2salt, SHA512_DIGEST_LENGTH);
  Blowfish bf;
  bf.expand(salt, pass);
  // The costly part: 128 further key schedules, alternating salt and password. Swapping the two
  // calls would change the result.
  for (int i = 0; i < 64; ++i) {
    bf.expand({}, salt);
    bf.expand({}, pass);
  }
  std::array<std::uint32_t, kWords> cdata{};
  std::size_t j = 0;
  // The text has exactly 32 characters; the span leaves out the terminating NUL.
  const std::span<const std::uint8_t> magic(reinterpret_cast<const std::uint8_t*>(kMagic), kHashSize);
  for (auto& w : cdata) w = Blowfish::stream_word(magic, j);
  for (int i = 0; i < 64; ++i)
    for (std::size_t k = 0; k < kWords; k += 2) bf.encipher(cdata[k], cdata[k + 1]);
  for (std::size_t i = 0; i < kWords; ++i) {  // little-endian out, as bcrypt_pbkdf has it
    out[4 * i + 3] = static_cast<std::uint8_t>(cdata[i] >> 24);
    out[4 * i + 2] = static_cast<std::uint8_t>(cdata[i] >> 16);
    out[4 * i + 1] = static_cast<std::uint8_t>(cdata[i] >> 8);
    out[4 * i + 0] = static_cast<std::uint8_t>(cdata[i]);
  }
  core::secure_wipe(cdata.data(), sizeof(cdata));
}

}  // namespace

bool bcrypt_pbkdf(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                  std::span<std::uint8_t> out) noexcept {
  if (rounds < 1 || password.empty() || salt.empty() || out.empty() || out.size() > kHashSize * kHashSize)
    return false;
  // The stride is the number of blocks needed, and `amt` the bytes wanted from each. 48 bytes give
  // stride 2 and 24 bytes per block: the first block fills offsets 0, 2, 4 and the second 1, 3, 5,
  // and so on.
  const std::size_t stride = (out.size() + kHashSize - 1) / kHashSize;
  std::size_t amt = (out.size() + stride - 1) / stride;

  std::uint8_t sha2pass[SHA512_DIGEST_LENGTH];
  std::uint8_t sha2salt[SHA512_DIGEST_LENGTH];
  std::uint8_t block[kHashSize];
  std::uint8_t tmp[kHashSize];
  SHA512(reinterpret_cast<const unsigned char*>(password.data()), password.size(), sha2pass);

  core::SecretBytes salted(salt);
  salted.reserve(salt.size() + 4);
  std::size_t left = out.size();
  for (std::uint32_t count = 1; left > 0; ++count) {
    const std::uint8_t countsalt[4] = {static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                                       static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    // Cuts off the previous block's counter before the new one is appended.
    salted.resize(salt.size());
    salted.append(std::span<const std::uint8_t>(countsalt));
    SHA512(salted.data(), salted.size(), sha2salt);
    bcrypt_hash(sha2pass, sha2salt, tmp);
    std::memcpy(block, tmp, sizeof(block));
    for (std::uint32_t i = 1; i < rounds; ++i) {
      // Later rounds are salted with the hash of the previous round's output, so they cannot be
      // run in parallel.
      SHA512(tmp, sizeof(tmp), sha2salt);
      bcrypt_hash(sha2pass, sha2salt, tmp);
      for (std::size_t k = 0; k < sizeof(block); ++k) block[k] ^= tmp[k];
    }
    amt = amt < left ? amt : left;
    std::size_t i = 0;
    for (; i < amt; ++i) {
      const std::size_t dest = i * stride + (count - 1);
      // Later blocks can run out of places early. For 97 bytes the stride is 4 and `amt` 25, but
      // the second block's index 24 would land on offset 97, so it writes 24.
      if (dest >= out.size()) break;
      out[dest] = block[i];
    }
    // Subtracts what was written, not `amt`, so that the loop ends exactly when the output is
    // full.
    left -= i;
  }
  core::secure_wipe(sha2pass, sizeof(sha2pass));
  core::secure_wipe(sha2salt, sizeof(sha2salt));
  core::secure_wipe(block, sizeof(block));
  core::secure_wipe(tmp, sizeof(tmp));
  return true;
}

}  // namespace zq::ssh
