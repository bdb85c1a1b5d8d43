// The biometric module built into the Linux application. Linux offers no
// secure hardware that keeps a key usable only after a fingerprint match, so
// every function answers "unsupported". There is deliberately no software
// fallback: a key that unlocks the vault without the master password must
// never exist on disk.

#include <zq/native/biometric/zq_biometric.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr char kNoHardware[] = "此系统没有 Secure Enclave 和 Touch ID";

void write_error(char* error, intptr_t capacity, const char* text) {
  if (error == nullptr || capacity <= 0) return;
  const std::size_t room = static_cast<std::size_t>(capacity) - 1;
  const std::size_t length = std::min(std::strlen(text), room);
  std::memcpy(error, text, length);
  error[length] = '\0';
}

}  // namespace

extern "C" int32_t zq_bio_probe(void) { return ZQ_BIO_PROBE_UNSUPPORTED; }

extern "C" int32_t zq_bio_enroll(const char*, bool, uint8_t*, intptr_t, intptr_t*, uint8_t*, uint8_t*,
                                 char* error, intptr_t error_capacity) {
  write_error(error, error_capacity, kNoHardware);
  return ZQ_BIO_UNSUPPORTED;
}

extern "C" int32_t zq_bio_derive(const char*, const uint8_t*, intptr_t, const uint8_t*, intptr_t,
                                 uint8_t*, char* error, intptr_t error_capacity) {
  write_error(error, error_capacity, kNoHardware);
  return ZQ_BIO_UNSUPPORTED;
}
