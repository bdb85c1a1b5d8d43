// Cost of the vault's cryptography next to the bare library calls it wraps:
// key derivation beside Argon2id alone, and sealing/opening a 4 MiB file chunk
// beside libsodium's AEAD call on the same buffers. The wrappers should add
// no more than a few percent.

#include <zq/core/crypto.hpp>
#include <zq/core/unicode.hpp>

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace zq::crypto;

constexpr std::size_t kChunk = 4 * 1024 * 1024;
const std::string kPassword = "correct horse battery staple";
// The wrapper and the bare call take this same password and 16-byte salt, so their times differ by
// the wrapper's own work and not by different input lengths.
const std::vector<std::uint8_t> kSalt(16, 0x5A);

// Dereferences the result of min_element, so the vector must not be empty. Google Benchmark passes
// in one value per repetition, five with the settings used here.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void derive(benchmark::State& state) {
  // The ranges are positional: 0 is memory in KiB, 1 is passes, 2 is lanes, in the order kdf_args
  // registers them.
  const KdfParams params{KdfAlg::Argon2id, static_cast<std::uint32_t>(state.range(0)),
                         static_cast<std::uint32_t>(state.range(1)),
                         static_cast<std::uint32_t>(state.range(2))};
  // Made before the loop, so drawing the random key is not part of the measured time.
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
    // The library takes passes before memory, the reverse of the benchmark's argument order.
    // Swapping t and m still compiles, since both are 32-bit integers, but would measure a
    // different cost.
    if (argon2id_hash_raw(t, m, p, kPassword.data(), kPassword.size(), kSalt.data(), kSalt.size(),
                          out, sizeof out) != ARGON2_OK)
      state.SkipWithError("argon2id failed");
    benchmark::DoNotOptimize(out);
  }
}

// Shared by derive and argon2id_alone so that their rows pair up. 262144 KiB is 256 MiB.
// Interference from other processes only adds time, so the minimum of the five repetitions is the
// figure least disturbed by it.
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

// Everything derive_master_key does besides Argon2id: password normalisation
// and the HKDF steps (one extract inside the derivation is of the same cost as
// the expand measured here).
void derive_without_argon2id(benchmark::State& state) {
  const SecretKey sk = SecretKey::generate().value();
  // The one Argon2id run happens here, ahead of the timed loop; the loop then only reuses its
  // result. The cost settings therefore have no effect on the figure.
  const auto mk = derive_master_key(kPassword, sk, kSalt, {KdfAlg::Argon2id, 65536, 1, 1}).value();
  for (auto _ : state) {
    // The password is plain ASCII, which NFKC leaves unchanged, so this is the cost of normalising
    // text that is already normal.
    auto pw = zq::core::nfkc_secret(kPassword);
    benchmark::DoNotOptimize(pw->data());
    Key32 a = mk.kek();
    Key32 b = mk.auth_key();  // stands in for the extract step
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(derive_without_argon2id)->Unit(benchmark::kMicrosecond);

// On a shared, busy machine two separate runs can differ by more than the
// overhead being measured. The paired runs alternate the wrapper and the bare
// call within one loop and report the best time of each and their ratio
// (wrapper / bare; 1.00 means no overhead).
template <class Wrapper, class Bare>
void paired(benchmark::State& state, Wrapper&& wrapper, Bare&& bare) {
  using Clock = std::chrono::steady_clock;
  // Starts at the largest double so that the first measured time replaces it.
  double best_w = std::numeric_limits<double>::max();
  double best_b = best_w;
  std::size_t i = 0;
  for (auto _ : state) {
    // Two turns make one iteration, and each side runs in exactly one of them. The time Google
    // Benchmark itself prints therefore covers both calls together; the comparison is in the
    // counters.
    for (int k = 0; k < 2; ++k) {
      // With i = 0 the wrapper runs at k = 0 and the bare call at k = 1; with i = 1 the order is
      // reversed. Neither side always inherits the caches the other has just filled.
      const bool wrapper_turn = ((i + k) % 2) == 0;  // alternate which goes first
      const auto t0 = Clock::now();
      if (wrapper_turn) wrapper(); else bare();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      (wrapper_turn ? best_w : best_b) = std::min(wrapper_turn ? best_w : best_b, ms);
    }
    ++i;
  }
  state.counters["wrapper_best_ms"] = best_w;
  state.counters["bare_best_ms"] = best_b;
  // A ratio of the two minima, which may come from different iterations. Bests of 102 ms and 100
  // ms give 1.02, an overhead of 2%.
  state.counters["ratio"] = best_w / best_b;
}

void derive_vs_argon2id(benchmark::State& state) {
  const KdfParams params{KdfAlg::Argon2id, static_cast<std::uint32_t>(state.range(0)),
                         static_cast<std::uint32_t>(state.range(1)),
                         static_cast<std::uint32_t>(state.range(2))};
  const SecretKey sk = SecretKey::generate().value();
  std::uint8_t out[32];
  paired(
      state,
      [&] {
        auto mk = derive_master_key(kPassword, sk, kSalt, params);
        Key32 kek = mk->kek();
        benchmark::DoNotOptimize(kek.data());
      },
      [&] {
        argon2id_hash_raw(params.t, params.m_kib, params.p, kPassword.data(), kPassword.size(),
                          kSalt.data(), kSalt.size(), out, sizeof out);
        benchmark::DoNotOptimize(out);
      });
}
// Eight iterations give each side eight samples per argument set, going first in four of them. The
// best is picked inside paired, so no repetitions or min statistic are registered.
BENCHMARK(derive_vs_argon2id)
    ->ArgNames({"m_kib", "t", "p"})
    ->Args({262144, 3, 4})
    ->Args({65536, 1, 1})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Buffers shared by the chunk benchmarks and allocated once, outside the timed loops. The sealing
// benchmarks overwrite `sealed` and the opening ones read it, so whatever writes there must leave
// an envelope that opens under `key` and `aad`.
struct ChunkFixture {
  Key32 key = Key32::generate().value();
  // open_chunk_alloc repeats this id, 7 and false. The authentication tag covers the associated
  // data, so a change here has to be made there too.
  Aad aad = Aad::chunk("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", 7, false);
  std::vector<std::uint8_t> plain = std::vector<std::uint8_t>(kChunk);
  std::vector<std::uint8_t> sealed = std::vector<std::uint8_t>(sealed_size(kChunk));
  std::vector<std::uint8_t> back = std::vector<std::uint8_t>(kChunk);
  ChunkFixture() {
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0) std::abort();
    randombytes_buf(plain.data(), plain.size());
    // Seals once up front, so the opening benchmarks have a valid envelope even when a filter runs
    // them alone.
    if (!seal_into(key, aad, plain, sealed)) std::abort();
  }
};

// Built on the first call. The benchmarks call it before their loops, so construction is never
// timed.
ChunkFixture& chunk() {
  static ChunkFixture f;
  return f;
}

// Must run after the loop, when the iteration count is final. It counts plaintext bytes, not
// envelope bytes: 100 iterations report 419,430,400.
void chunk_setup(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}

void seal_chunk(benchmark::State& state) {
  auto& f = chunk();
  for (auto _ : state) {
    auto n = seal_into(f.key, f.aad, f.plain, f.sealed);
    benchmark::DoNotOptimize(n);
    // Makes the compiler treat the output buffer as read, so the writes into it cannot be dropped.
    benchmark::ClobberMemory();
  }
  chunk_setup(state);
}

void seal_chunk_raw(benchmark::State& state) {
  auto& f = chunk();
  const auto ad = f.aad.bytes();
  unsigned long long clen = 0;
  for (auto _ : state) {
    // The envelope is addressed as 1 leading byte, a 24-byte nonce at offset 1, and the ciphertext
    // with its 16-byte tag from offset 25. The nonce already in place is reused, so this side
    // spends no time making one.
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
    // Decrypts into `back` rather than `plain`, leaving the sealing input untouched.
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
    // The length passed is ciphertext plus tag, hence the envelope size less the 25 bytes before
    // it. A nonzero return means the tag did not verify.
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
    // The result is destroyed at the end of the iteration, so releasing the buffer is timed along
    // with allocating it.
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

void seal_vs_raw(benchmark::State& state) {
  auto& f = chunk();
  // The bare side writes here, so f.sealed keeps the wrapper's output and the nonce that the bare
  // call reads from it.
  std::vector<std::uint8_t> raw_out(f.sealed.size());
  const auto ad = f.aad.bytes();
  unsigned long long clen = 0;
  paired(
      state,
      [&] {
        auto n = seal_into(f.key, f.aad, f.plain, f.sealed);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
      },
      [&] {
        crypto_aead_xchacha20poly1305_ietf_encrypt(raw_out.data() + 25, &clen, f.plain.data(),
                                                   f.plain.size(), ad.data(), ad.size(), nullptr,
                                                   f.sealed.data() + 1, f.key.data());
        benchmark::DoNotOptimize(clen);
        benchmark::ClobberMemory();
      });
}

void open_vs_raw(benchmark::State& state) {
  auto& f = chunk();
  // Seals afresh so that the result does not depend on which benchmarks ran earlier and what they
  // left in the shared buffer.
  if (!seal_into(f.key, f.aad, f.plain, f.sealed)) std::abort();
  std::vector<std::uint8_t> raw_back(f.back.size());
  const auto ad = f.aad.bytes();
  unsigned long long mlen = 0;
  paired(
      state,
      [&] {
        auto n = open_into(f.key, f.aad, f.sealed, f.back);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
      },
      [&] {
        // libsodium checks the tag before decrypting, so a failing call would be timed without the
        // decryption and distort the ratio; the run stops instead.
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(raw_back.data(), &mlen, nullptr,
                                                       f.sealed.data() + 25, f.sealed.size() - 25,
                                                       ad.data(), ad.size(), f.sealed.data() + 1,
                                                       f.key.data()) != 0)
          std::abort();
        benchmark::DoNotOptimize(mlen);
        benchmark::ClobberMemory();
      });
}

// 200 iterations give each side 200 samples, going first in 100 of them.
BENCHMARK(seal_vs_raw)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(open_vs_raw)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
