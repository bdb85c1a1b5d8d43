// Test-only media module (see fake_module.hpp).

#include "fake_module.hpp"

#include <cstdlib>
#include <cstring>

#include <zq/native/media/zq_media.h>

namespace fake_media {
// A function-local static, so the tests and the fake functions share one object; assigning {} to
// it resets everything.
State& state() {
  static State s;
  return s;
}
}  // namespace fake_media

namespace {
// Answers for both the JPEG and the PDF call, whatever their input. A len of -1 reports the real
// size, 4 by default, while 0 or -5 goes out unchanged.
uint8_t* hand_out(int64_t* out_len, int64_t* out_w, int64_t* out_h) {
  auto& s = fake_media::state();
  if (s.fail) return nullptr;
  // The spare byte keeps the size above zero: malloc(0) may return null, which the bridge would
  // take for a failure.
  auto* p = static_cast<uint8_t*>(std::malloc(s.jpeg.size() + 1));
  std::memcpy(p, s.jpeg.data(), s.jpeg.size());
  *out_len = s.len >= 0 || s.len < -1 ? s.len : static_cast<int64_t>(s.jpeg.size());
  *out_w = s.width;
  *out_h = s.height;
  s.last = p;
  return p;
}
}  // namespace

extern "C" uint8_t* zq_media_to_jpeg(const uint8_t*, int64_t, int64_t, int64_t* out_len, int64_t* out_w,
                                     int64_t* out_h, int64_t*, int64_t*) {
  return hand_out(out_len, out_w, out_h);
}

extern "C" uint8_t* zq_media_strip(const uint8_t*, int64_t, int64_t*) { return nullptr; }

extern "C" uint8_t* zq_media_pdf_thumb(const uint8_t*, int64_t, int64_t, int64_t* out_len, int64_t* out_w,
                                       int64_t* out_h) {
  return hand_out(out_len, out_w, out_h);
}

extern "C" void zq_media_free(uint8_t* buffer) {
  if (buffer == nullptr) return;
  ++fake_media::state().frees;
  std::free(buffer);
}
