// HEIC/HEIF work, done by the HEIC module (libzq_media_heic.so) opened on the
// first call: libheif and its codecs stay out of the process until a HEIC
// file is imported or viewed. A module that cannot be opened is a failure
// like any other of these functions (null).

#include <zq/native/media/zq_media.h>

#include "heic_ops.hpp"

using zq::native::media::detail::heic_ops;

extern "C" uint8_t* zq_media_to_jpeg(const uint8_t* bytes, int64_t len, int64_t max_edge, int64_t* out_len,
                                     int64_t* out_w, int64_t* out_h, int64_t* src_w, int64_t* src_h) {
  const auto& ops = heic_ops();
  if (!ops) return nullptr;
  return (*ops)->to_jpeg(bytes, len, max_edge, out_len, out_w, out_h, src_w, src_h);
}

extern "C" uint8_t* zq_media_strip(const uint8_t* bytes, int64_t len, int64_t* out_len) {
  const auto& ops = heic_ops();
  if (!ops) return nullptr;
  return (*ops)->strip(bytes, len, out_len);
}
