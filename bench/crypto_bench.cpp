// Cost of the vault's cryptography next to the bare library calls it wraps:
// key derivation beside Argon2id alone, and sealing/opening a 4 MiB file chunk
// beside libsodium's AEAD call on the same buffers. The wrappers should add
// no more than a few percent.

#include <zq/core/crypto.hpp>

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace zq::crypto;

constexpr std::size_t kChunk = 4 * 1024 * 1024;
const std::string kPassword = "correct horse battery staple";
const std::vector<std::uint8_t> kSalt(16, 0x5A);

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void derive(benchmark::State& state) {
  const KdfParams params{KdfAlg::Argon2id, static_cast<std::uint32_t>(state.range(0)),
                         static_cast<std::uint32_t>(state.range(1)),
                         static_cast<std::uint32_t>(state.range(2))};
  const SecretKey sk = SecretKey::generate().value();
  for (auto _ : state) {
    auto mk = derive_master_key(kPassword, sk, kSalt, params);
    if (!mk) state.SkipWithError("derive_master_key failed");
    Key32 kek = mk->kek();
    benchmark::DoNotOptimize(kek.data());
  }
}

void argon2id_alone(benchmark::State& state) {
  const auto m = static_cast<std::uint32_t>(state.range(0));
  const auto t = static_cast<std::uint32_t>(state.range(1));
  const auto p = static_cast<std::uint32_t>(state.range(2));
  std::uint8_t out[32];
  for (auto _ : state) {
    if (argon2id_hash_raw(t, m, p, kPassword.data(), kPassword.size(), kSalt.data(), kSalt.size(),
                          out, sizeof out) != ARGON2_OK)
      state.SkipWithError("argon2id failed");
    benchmark::DoNotOptimize(out);
  }
}

void kdf_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"m_kib", "t", "p"})
      ->Args({262144, 3, 4})  // cost of a new vault
      ->Args({65536, 1, 1})   // the minimum accepted
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()  // Argon2 lanes run on their own threads
      ->Repetitions(5)
      ->ComputeStatistics("min", min_of)
      ->DisplayAggregatesOnly(true);
}

BENCHMARK(derive)->Apply(kdf_args);
BENCHMARK(argon2id_alone)->Apply(kdf_args);

struct ChunkFixture {
  Key32 key = Key32::generate().value();
  Aad aad = Aad::chunk("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", 7, false);
  std::vector<std::uint8_t> plain = std::vector<std::uint8_t>(kChunk);
  std::vector<std::uint8_t> sealed = std::vector<std::uint8_t>(sealed_size(kChunk));
  std::vector<std::uint8_t> back = std::vector<std::uint8_t>(kChunk);
  ChunkFixture() {
    if (sodium_init() < 0) std::abort();
    randombytes_buf(plain.data(), plain.size());
    if (!seal_into(key, aad, plain, sealed)) std::abort();
  }
};

ChunkFixture& chunk() {
  static ChunkFixture f;
  return f;
}

void chunk_setup(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}

void seal_chunk(benchmark::State& state) {
  auto& f = chunk();
  for (auto _ : state) {
    auto n = seal_into(f.key, f.aad, f.plain, f.sealed);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  chunk_setup(state);
}

void seal_chunk_raw(benchmark::State& state) {
  auto& f = chunk();
  const auto ad = f.aad.bytes();
  unsigned long long clen = 0;
  for (auto _ : state) {
    crypto_aead_xchacha20poly1305_ietf_encrypt(f.sealed.data() + 25, &clen, f.plain.data(),
                                               f.plain.size(), ad.data(), ad.size(), nullptr,
                                               f.sealed.data() + 1, f.key.data());
    benchmark::DoNotOptimize(clen);
    benchmark::ClobberMemory();
  }
  chunk_setup(state);
  // Leave a valid envelope behind for the open benchmarks.
  if (!seal_into(f.key, f.aad, f.plain, f.sealed)) std::abort();
}

void open_chunk_into(benchmark::State& state) {
  auto& f = chunk();
  for (auto _ : state) {
    auto n = open_into(f.key, f.aad, f.sealed, f.back);
    if (!n) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  chunk_setup(state);
}

void open_chunk_raw(benchmark::State& state) {
  auto& f = chunk();
  const auto ad = f.aad.bytes();
  unsigned long long mlen = 0;
  for (auto _ : state) {
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(f.back.data(), &mlen, nullptr,
                                                   f.sealed.data() + 25, f.sealed.size() - 25,
                                                   ad.data(), ad.size(), f.sealed.data() + 1,
                                                   f.key.data()) != 0)
      state.SkipWithError("open failed");
    benchmark::DoNotOptimize(mlen);
    benchmark::ClobberMemory();
  }
  chunk_setup(state);
}

// The allocating forms, for reference: each call gets a fresh 4 MiB buffer
// (and `open` wipes it on release).
void seal_chunk_alloc(benchmark::State& state) {
  auto& f = chunk();
  for (auto _ : state) {
    auto v = seal(f.key, f.aad, f.plain);
    benchmark::DoNotOptimize(v->data());
  }
  chunk_setup(state);
}

void open_chunk_alloc(benchmark::State& state) {
  auto& f = chunk();
  for (auto _ : state) {
    auto v = open_chunk(f.key, "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", 7, false, f.sealed);
    if (!v) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(v->data());
  }
  chunk_setup(state);
}

void chunk_args(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)
      ->Repetitions(5)
      ->ComputeStatistics("min", min_of)
      ->DisplayAggregatesOnly(true);
}

BENCHMARK(seal_chunk)->Apply(chunk_args);
BENCHMARK(seal_chunk_raw)->Apply(chunk_args);
BENCHMARK(open_chunk_into)->Apply(chunk_args);
BENCHMARK(open_chunk_raw)->Apply(chunk_args);
BENCHMARK(seal_chunk_alloc)->Apply(chunk_args);
BENCHMARK(open_chunk_alloc)->Apply(chunk_args);

}  // namespace
