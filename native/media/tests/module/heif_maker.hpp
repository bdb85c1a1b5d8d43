/*
 * One function turns a HeicSpec into the bytes of a HEIC file held in memory: it gets an HEVC
 * encoder, paints an RGB gradient, encodes it, attaches the metadata and writes the whole context
 * into a vector. Metadata hangs on the handle that encoding yields, so it is added after the
 * encode and before the write. The result is empty when libheif has no HEVC encoder to give.
 */
#pragma once
// Writes HEIC files for the tests with libheif's encoder: a flat picture,
// optionally turned by an 'irot'/'imir' orientation, with Exif and XMP items.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <libheif/heif.h>

namespace zq::test {

struct HeicSpec {
  int width = 64, height = 48;
  int orientation = 1;                 // 1..8, stored as a transformation
  std::vector<std::uint8_t> exif;      // TIFF block; empty: none
  std::string xmp;                     // empty: none
};

inline std::vector<std::uint8_t> make_heic(const HeicSpec& spec) {
  std::vector<std::uint8_t> out;
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code != heif_error_Ok) {
    heif_context_free(ctx);
    return out;
  }
  heif_encoder_set_lossy_quality(enc, 30);
  heif_encoder_set_parameter_string(enc, "preset", "ultrafast");
  heif_image* img = nullptr;
  heif_image_create(spec.width, spec.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
  heif_image_add_plane(img, heif_channel_interleaved, spec.width, spec.height, 8);
  int stride = 0;
  std::uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  for (int y = 0; y < spec.height; ++y)
    for (int x = 0; x < spec.width; ++x) {
      // Rows may be padded, so the row start comes from the stride libheif reports, not from width
      // * 3.
      std::uint8_t* px = p + y * stride + x * 3;
      // The ramp stops short of 255: at width 64 the last column gives 63 * 255 / 64 = 251.
      px[0] = static_cast<std::uint8_t>(x * 255 / spec.width);
      px[1] = static_cast<std::uint8_t>(y * 255 / spec.height);
      px[2] = 90;
    }
  heif_encoding_options* opts = heif_encoding_options_alloc();
  opts->image_orientation = static_cast<heif_orientation>(spec.orientation);
  heif_image_handle* handle = nullptr;
  heif_context_encode_image(ctx, img, enc, opts, &handle);
  if (!spec.exif.empty()) heif_context_add_exif_metadata(ctx, handle, spec.exif.data(), static_cast<int>(spec.exif.size()));
  if (!spec.xmp.empty()) heif_context_add_XMP_metadata(ctx, handle, spec.xmp.data(), static_cast<int>(spec.xmp.size()));
  heif_writer writer{};
  writer.writer_api_version = 1;
  // libheif takes a plain C function pointer, so the lambda captures nothing and reaches the
  // output vector through the user pointer. Appending keeps the bytes right even if they arrive in
  // several pieces.
  writer.write = [](heif_context*, const void* data, size_t size, void* user) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(user);
    v->insert(v->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
  };
  heif_context_write(ctx, &writer, &out);
  heif_image_handle_release(handle);
  heif_encoding_options_free(opts);
  heif_image_release(img);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  return out;
}

}  // namespace zq::test
