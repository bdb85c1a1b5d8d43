// The blocking bridge operations over the biometric module.

#include <zq/native/biometric/biometric.hpp>
#include <zq/native/biometric/zq_biometric.h>

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

namespace zq::biometric::imp {
namespace {

// The buffer size offered to the module and also the upper bound of the clamp in enroll, so a
// stored blob is at most 64 + 4096 = 4160 bytes.
constexpr std::size_t kKeyDataCapacity = 4096;
constexpr std::size_t kPublicKeySize = 64;
// By the module's rule this leaves room for 511 bytes of text and the closing NUL.
constexpr std::size_t kErrorCapacity = 512;

// The shared secret, wiped on every path out.
struct Secret {
  // Starts zero-filled, as the module asks of its caller. Copying is deleted so that no second
  // array exists which the destructor would have to reach.
  std::array<std::uint8_t, 32> bytes{};
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Codes shared by enrolment and derivation, other than success.
BiometricError from_code(std::int32_t code, const std::array<char, kErrorCapacity>& error) {
  // Unsupported and cancelled drop the module's text. Everything else, including codes the header
  // does not define and a key that could not be made in interactive enrolment, becomes Failed and
  // keeps it.
  switch (code) {
    case ZQ_BIO_UNSUPPORTED: return BiometricError::Unsupported();
    case ZQ_BIO_CANCELLED: return BiometricError::Cancelled();
    default: return BiometricError::Failed(error_text(error));
  }
}

}  // namespace

std::string error_text(std::span<const char> buffer) {
  // The search is bounded by the buffer, so a text that fills it without a NUL is taken whole.
  const auto end = std::find(buffer.begin(), buffer.end(), '\0');
  const auto length = static_cast<std::int32_t>(end - buffer.begin());
  if (length == 0) return {};
  // Through UTF-16 with U+FFFD for every ill-formed sequence, then back.
  std::vector<UChar> wide(static_cast<std::size_t>(length) + 1);
  std::int32_t wide_length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 needs no more units than UTF-8 has bytes: one to three bytes give one unit, four bytes
  // give two, and an ill-formed sequence of at least one byte gives one U+FFFD. The extra unit is
  // for the terminator.
  u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_length, buffer.data(),
                       length, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(buffer.data(), static_cast<std::size_t>(length));
  // One UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair four for its two
  // units. The five bytes of "ab\xFFcd" give five units, a 16-byte buffer and a 7-byte result,
  // since U+FFFD takes three bytes.
  std::string text(static_cast<std::size_t>(wide_length) * 3 + 1, '\0');
  std::int32_t text_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(text.data(), static_cast<std::int32_t>(text.size()), &text_length, wide.data(), wide_length,
              &status);
  if (U_FAILURE(status)) return std::string(buffer.data(), static_cast<std::size_t>(length));
  text.resize(static_cast<std::size_t>(text_length));
  return text;
}

Probe probe() {
  // The default branch takes the unsupported code and every value the header does not list, so an
  // unknown answer never offers biometric unlock.
  switch (zq_bio_probe()) {
    case ZQ_BIO_PROBE_AVAILABLE: return Probe::Available;
    case ZQ_BIO_PROBE_NOT_ENROLLED: return Probe::Unavailable(Issue::NotEnrolled);
    case ZQ_BIO_PROBE_OFFLINE: return Probe::Unavailable(Issue::Offline);
    case ZQ_BIO_PROBE_LOCKOUT: return Probe::Unavailable(Issue::Lockout);
    default: return Probe::Unsupported;
  }
}

std::expected<std::optional<crypto::Key32>, BiometricError> enroll(std::string_view account_id, bool interactive,
                                                               keystore::Store& store) {
  std::vector<std::uint8_t> key_data(kKeyDataCapacity, 0);
  std::array<std::uint8_t, kPublicKeySize> public_key{};
  Secret secret;
  std::array<char, kErrorCapacity> error{};
  intptr_t key_data_length = 0;
  // The module wants a NUL-terminated text, which a string_view does not promise, hence the owned
  // copy, built once.
  static const std::string prompt(kEnrollPrompt);

  const std::int32_t code =
      zq_bio_enroll(prompt.c_str(), interactive, key_data.data(), static_cast<intptr_t>(key_data.size()),
                    &key_data_length, public_key.data(), secret.bytes.data(), error.data(),
                    static_cast<intptr_t>(error.size()));
  // Must stand before the general failure test, which would turn this code into Failed. A quiet
  // enrolment reports it as a success without a key, so the caller can tell "not now" from a real
  // error.
  if (code == ZQ_BIO_KEY_NOT_CREATED && !interactive) return std::optional<crypto::Key32>();
  if (code != ZQ_BIO_OK) return std::unexpected(from_code(code, error));

  // The length comes from the module. A negative value becomes 0 and one above 4096 becomes 4096,
  // so the copy below stays inside key_data.
  const auto kept = static_cast<std::size_t>(std::clamp<intptr_t>(key_data_length, 0, kKeyDataCapacity));
  std::vector<std::uint8_t> blob;
  blob.reserve(kPublicKeySize + kept);
  // The public key goes first because its size is fixed: device_key splits the blob at byte 64 and
  // no length field is needed.
  blob.insert(blob.end(), public_key.begin(), public_key.end());
  blob.insert(blob.end(), key_data.begin(), key_data.begin() + static_cast<std::ptrdiff_t>(kept));
  // The key is handed out only after the blob is stored. Otherwise a caller could seal something
  // with a key that device_key cannot make again.
  if (auto stored = store.set(account_id, keystore::kBiometricSeKey, blob); !stored)
    return std::unexpected(BiometricError::Failed(stored.error().display()));
  return std::optional<crypto::Key32>(device_key_from_secret(secret.bytes));
}

std::expected<crypto::Key32, BiometricError> device_key(std::string_view account_id, std::string_view prompt,
                                                    keystore::Store& store) {
  // The result has two levels: an error when the keychain could not be read, and an empty optional
  // when it was read but holds no entry.
  auto read = store.get(account_id, keystore::kBiometricSeKey);
  if (!read) return std::unexpected(BiometricError::Failed(read.error().display()));
  if (!read->has_value()) return std::unexpected(BiometricError::Failed("Touch ID 密钥不存在，请重新启用"));
  const keystore::Value& blob = **read;
  // The subtraction below relies on this test: 64 bytes would leave no hardware data, and fewer
  // would wrap around. 65 is the smallest size that passes.
  if (blob.size() <= kPublicKeySize)
    return std::unexpected(BiometricError::Failed("Touch ID 密钥数据损坏，请重新启用"));

  std::string reason;
  reason.reserve(prompt.size());
  // The module reads the prompt up to its first NUL, so one left inside would cut off the rest of
  // the text.
  std::copy_if(prompt.begin(), prompt.end(), std::back_inserter(reason), [](char c) { return c != '\0'; });

  Secret secret;
  std::array<char, kErrorCapacity> error{};
  // The arguments run against the blob's order: hardware data from offset 64, then the public key
  // from offset 0. A 170-byte blob is passed as 106 and 64 bytes.
  const std::int32_t code =
      zq_bio_derive(reason.c_str(), blob.data() + kPublicKeySize,
                    static_cast<intptr_t>(blob.size() - kPublicKeySize), blob.data(),
                    static_cast<intptr_t>(kPublicKeySize), secret.bytes.data(), error.data(),
                    static_cast<intptr_t>(error.size()));
  // The stored blob is left untouched on failure, so a cancelled or locked attempt can be
  // repeated.
  if (code != ZQ_BIO_OK) return std::unexpected(from_code(code, error));
  return device_key_from_secret(secret.bytes);
}

}  // namespace zq::biometric::imp
