#pragma once
// A stand-in for the hardware biometric module, with the same C interface
// (zq_biometric.h), for tests only. It does real P-256 key agreements with
// OpenSSL: the "hardware" key is a software key whose scalar travels in the
// key data, which is exactly what the shipped application must never do.
// Tests script its result codes and read what it was asked.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace fake_bio {

struct Outcome {
  std::int32_t code = 0;
  std::string text;
};

struct State {
  // Script.
  std::int32_t probe_code = 0;
  std::optional<Outcome> enroll_outcome;      // answered by zq_bio_enroll before any work
  bool key_creation_fails = false;            // the hardware key cannot be made (code 4)
  std::optional<Outcome> derive_platform_error;  // classified failure of the hardware key agreement
  std::optional<std::string> raw_error;       // written to the error buffer as is, no NUL added
  int fingerprint_generation = 0;             // a change invalidates earlier hardware keys

  // Observations.
  int dialogs = 0;
  int derive_calls = 0;
  std::string last_prompt;
  std::array<std::uint8_t, 32> last_secret{};
};

State& state();
void reset();

}  // namespace fake_bio
