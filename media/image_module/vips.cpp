// The image module (libzq_media_image.so): decoding, resizing, blurring and
// JPEG encoding on libvips, handed to image.cpp as one table.
//
// Set-up, once per process: the operation cache is off (pictures of a vault
// must not linger in a cache) and loaders marked untrusted are blocked.
// Loaders are chosen by our own sniffer, never by libvips' guessing, and
// every header is checked against the limits before pixels are decoded.

#include <zq/media/image.hpp>

#include "image_ops.hpp"

#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

#include <vips/vips.h>

#include <zq/media/bmp.hpp>
#include <zq/media/sniff.hpp>

namespace zq::media {

namespace {

// Called first by the functions that take raw bytes or pixels. Those working on an Image need no
// call, since one of these has already made it.
void init_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (vips_init("torvanel") != 0) return;
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    // This marks operation classes, so it has to come after vips_init, which registers them.
    vips_block_untrusted_set(TRUE);
  });
}

// Owns one reference to a VipsImage.
struct Ref {
  VipsImage* p = nullptr;
  Ref() = default;
  // Takes over the caller's reference without adding one, which fits the new images libvips hands
  // back.
  explicit Ref(VipsImage* img) : p(img) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
  // The swap leaves the old image in the temporary, so in "cur = Ref(out)" it is released at the
  // end of the statement. libvips keeps its own references to a pipeline's inputs, so earlier
  // steps survive that.
  Ref& operator=(Ref&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~Ref() {
    if (p != nullptr) g_object_unref(p);
  }
  VipsImage* release() {
    VipsImage* out = p;
    p = nullptr;
    return out;
  }
};

// The error buffer collects text across calls. It is cleared once copied, or the next failure
// would report this one again.
std::string vips_failure(std::string_view fallback) {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = std::string(fallback);
  return text;
}

enum class Format { jpeg, png, gif, webp, tiff, bmp };

// The view is cut to the file's size because first() must not run past the end. A type the sniffer
// knows but this list lacks gives none, so no loader is tried.
std::optional<Format> format_of(std::span<const std::uint8_t> file) {
  auto mime = sniff_signature(file.first(std::min<std::size_t>(file.size(), kSniffHead)));
  if (!mime) return std::nullopt;
  if (*mime == "image/jpeg") return Format::jpeg;
  if (*mime == "image/png") return Format::png;
  if (*mime == "image/gif") return Format::gif;
  if (*mime == "image/webp") return Format::webp;
  if (*mime == "image/tiff") return Format::tiff;
  if (*mime == "image/bmp") return Format::bmp;
  return std::nullopt;
}

// A lazily loaded image: only the header has been read. `file` must outlive it.
std::expected<Ref, std::string> open_lazy(Format fmt, std::span<const std::uint8_t> file) {
  // The libvips call takes a non-const pointer but only reads the bytes. It does not copy them,
  // hence the lifetime rule above.
  void* buf = const_cast<std::uint8_t*>(file.data());
  const std::size_t len = file.size();
  VipsImage* out = nullptr;
  int rc = -1;
  switch (fmt) {
    case Format::jpeg: rc = vips_jpegload_buffer(buf, len, &out, nullptr); break;
    case Format::png: rc = vips_pngload_buffer(buf, len, &out, nullptr); break;
    case Format::gif: rc = vips_gifload_buffer(buf, len, &out, nullptr); break;
    case Format::webp: rc = vips_webpload_buffer(buf, len, &out, nullptr); break;
    case Format::tiff: rc = vips_tiffload_buffer(buf, len, &out, nullptr); break;
    // BMP has its own reader. Here rc keeps its starting value of -1, so a BMP that got this far
    // would end as an error.
    case Format::bmp: break;
  }
  if (rc != 0 || out == nullptr) return std::unexpected(vips_failure("无法识别的图片格式"));
  return Ref(out);
}

std::expected<Ref, std::string> from_memory(std::uint32_t w, std::uint32_t h, std::uint32_t bands,
                                            const void* data) {
  // Copies the pixels, so callers may free their buffer straight after.
  Ref raw(vips_image_new_from_memory_copy(data, std::size_t(w) * h * bands, static_cast<int>(w),
                                          static_cast<int>(h), static_cast<int>(bands), VIPS_FORMAT_UCHAR));
  if (raw.p == nullptr) return std::unexpected(vips_failure("无法创建图片"));
  VipsImage* out = nullptr;
  // The interpretation tells later steps what the bands mean: two bands as B_W are grey plus
  // alpha, four as sRGB are colour plus alpha.
  const auto interp = bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  if (vips_copy(raw.p, &out, "interpretation", interp, nullptr) != 0) return std::unexpected(vips_failure("无法创建图片"));
  return Ref(out);
}

// Counts bytes per pixel as bands times sample size, from the header alone. 16-bit RGBA is 4 x 2 =
// 8 bytes, so 52,428,800 pixels already fill the 400 MiB.
std::optional<std::string> check_header(VipsImage* img) {
  return check_limits(static_cast<std::uint64_t>(vips_image_get_width(img)),
                      static_cast<std::uint64_t>(vips_image_get_height(img)),
                      static_cast<std::uint64_t>(vips_image_get_bands(img)) *
                          vips_format_sizeof(vips_image_get_format(img)));
}

// Adapts check_limits to the plain function pointer bmp::read takes, where passing is an empty
// text instead of an empty optional.
std::string limits_text(std::uint64_t w, std::uint64_t h, std::uint64_t bpp) {
  auto why = check_limits(w, h, bpp);
  return why ? *why : std::string();
}

// 8-bit RGB, alpha laid over white.
std::expected<Ref, std::string> to_rgb8(VipsImage* in) {
  Ref cur;
  // The caller keeps its own reference and cur will drop one when it goes, so one is added here.
  g_object_ref(in);
  cur = Ref(in);
  VipsImage* out = nullptr;
  const auto interp = vips_image_get_interpretation(cur.p);
  // Grey, CMYK and 16-bit pictures, for example, go through the conversion; 8-bit sRGB skips it.
  if (interp != VIPS_INTERPRETATION_sRGB || vips_image_get_format(cur.p) != VIPS_FORMAT_UCHAR) {
    if (vips_colourspace(cur.p, &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
      return std::unexpected(vips_failure("颜色转换失败"));
    cur = Ref(out);
  }
  if (vips_image_get_format(cur.p) != VIPS_FORMAT_UCHAR) {
    if (vips_cast_uchar(cur.p, &out, nullptr) != 0) return std::unexpected(vips_failure("颜色转换失败"));
    cur = Ref(out);
  }
  // The blend below reads a fourth byte per pixel, so an alpha flag alone is not enough.
  const bool alpha = vips_image_hasalpha(cur.p) && vips_image_get_bands(cur.p) >= 4;
  const int want = alpha ? 4 : 3;
  // Drops bands past the third or fourth, since the loop and the JPEG depend on an exact count.
  if (vips_image_get_bands(cur.p) != want) {
    if (vips_extract_band(cur.p, &out, 0, "n", want, nullptr) != 0) return std::unexpected(vips_failure("颜色转换失败"));
    cur = Ref(out);
  }
  if (!alpha) return cur;
  std::size_t size = 0;
  // Runs the pipeline and returns packed pixels in a buffer that this function owns and must
  // g_free.
  void* mem = vips_image_write_to_memory(cur.p, &size);
  if (mem == nullptr) return std::unexpected(vips_failure("解码失败"));
  const std::uint32_t w = static_cast<std::uint32_t>(vips_image_get_width(cur.p));
  const std::uint32_t h = static_cast<std::uint32_t>(vips_image_get_height(cur.p));
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
  const auto* src = static_cast<const std::uint8_t*>(mem);
  for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i) {
    const unsigned a = src[i * 4 + 3];
    // Integer blend with white: alpha 0 gives 255 and alpha 255 gives the colour itself. A value
    // of 100 at alpha 51 gives (204 * 255 + 100 * 51) / 255 = 224.
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<std::uint8_t>(((255 - a) * 255 + src[i * 4 + c] * a) / 255);
  }
  g_free(mem);
  return from_memory(w, h, 3, rgb.data());
}

// The JPEGs made here all leave through this function, so flattening happens in one place. The
// size reported is that of the flattened image, which is the one encoded.
std::expected<EncodedImage, std::string> save_jpeg(VipsImage* img, int quality) {
  auto rgb = to_rgb8(img);
  if (!rgb) return std::unexpected(rgb.error());
  void* buf = nullptr;
  std::size_t len = 0;
  // Metadata read from the source travels with the image through the pipeline; strip keeps it, a
  // location for instance, out of the JPEG.
  if (vips_jpegsave_buffer(rgb->p, &buf, &len, "Q", quality, "strip", TRUE, nullptr) != 0)
    return std::unexpected(vips_failure("JPEG 编码失败"));
  EncodedImage out;
  out.bytes.assign(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  g_free(buf);
  out.width = static_cast<std::uint32_t>(vips_image_get_width(rgb->p));
  out.height = static_cast<std::uint32_t>(vips_image_get_height(rgb->p));
  return out;
}

// Exactly w x h, linear kernel.
std::expected<Ref, std::string> resize_to(VipsImage* in, std::uint32_t w, std::uint32_t h) {
  // The two scales are separate because rounded sides rarely keep the exact ratio: 1000 x 333 to
  // 256 x 85 needs 0.256 across and about 0.2553 down.
  const double hs = double(w) / vips_image_get_width(in);
  const double vs = double(h) / vips_image_get_height(in);
  VipsImage* out = nullptr;
  if (vips_resize(in, &out, hs, "vscale", vs, "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0)
    return std::unexpected(vips_failure("缩放失败"));
  Ref r(out);
  if (vips_image_get_width(r.p) != int(w) || vips_image_get_height(r.p) != int(h)) {
    // Rounding inside the resize can land one pixel off: cut or pad to size.
    VipsImage* fixed = nullptr;
    // Anchored at the top left, so the cut or the padding falls on the right and bottom edges.
    // Padding repeats the edge pixels, which avoids a dark line.
    if (vips_gravity(r.p, &fixed, VIPS_COMPASS_DIRECTION_NORTH_WEST, int(w), int(h), "extend",
                     VIPS_EXTEND_COPY, nullptr) != 0)
      return std::unexpected(vips_failure("缩放失败"));
    r = Ref(fixed);
  }
  return r;
}

// The smaller ratio makes both sides fit: 4000 x 3000 in 256 gives 0.064 and so 256 x 192. A ratio
// above 1 enlarges. Very thin pictures would round to 0, so a side is at least 1. Both inputs must
// be non-zero.
std::pair<std::uint32_t, std::uint32_t> fit(std::uint32_t w, std::uint32_t h, std::uint32_t box) {
  const double f = std::min(double(box) / w, double(box) / h);
  auto side = [&](std::uint32_t s) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(s * f))); };
  return {side(w), side(h)};
}

}  // namespace

// Copies of an Image share one of these, and the reference is dropped with the last copy.
struct Image::Impl {
  Ref img;
};

// Named, not anonymous: these names would otherwise clash with image.hpp's.
namespace vips_ops {

// A borrowed pointer: no reference is added, so the Image must outlive its use.
VipsImage* vips_of(const Image& image) noexcept { return image.impl().img.p; }
std::uint32_t width_of(const Image& image) noexcept { return static_cast<std::uint32_t>(vips_image_get_width(vips_of(image))); }
std::uint32_t height_of(const Image& image) noexcept {
  return static_cast<std::uint32_t>(vips_image_get_height(vips_of(image)));
}
std::uint32_t bands_of(const Image& image) noexcept { return static_cast<std::uint32_t>(vips_image_get_bands(vips_of(image))); }
bool alpha_of(const Image& image) noexcept { return vips_image_hasalpha(vips_of(image)); }

std::expected<Image, std::string> from_pixels(std::uint32_t w, std::uint32_t h, std::uint32_t bands,
                                              std::span<const std::uint8_t> pixels) {
  init_vips();
  if (w == 0 || h == 0 || bands == 0 || bands > 4) return std::unexpected(std::string("图片尺寸无效"));
  // With 8-bit samples the band count is also the bytes per pixel. The check comes before the
  // length test, so the product there is already bounded.
  if (auto why = check_limits(w, h, bands)) return std::unexpected(*why);
  // Must match exactly, because from_memory reads that many bytes from the pointer.
  if (pixels.size() != std::size_t(w) * h * bands) return std::unexpected(std::string("像素数据长度不符"));
  auto r = from_memory(w, h, bands, pixels.data());
  if (!r) return std::unexpected(r.error());
  auto impl = std::make_shared<Image::Impl>();
  impl->img = std::move(*r);
  return Image(std::move(impl));
}

// Gives the size as stored, before any turn by orientation, and applies no limits. A 4000 x 3000
// JPEG with orientation 6 reports just that, while decode yields 3000 x 4000.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size_of(std::span<const std::uint8_t> file) {
  init_vips();
  auto fmt = format_of(file);
  if (!fmt) return std::nullopt;
  if (*fmt == Format::bmp) {
    auto h = bmp::read_header(file);
    if (!h) return std::nullopt;
    return std::pair{h->width, h->height};
  }
  auto img = open_lazy(*fmt, file);
  if (!img) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(vips_image_get_width(img->p)),
                   static_cast<std::uint32_t>(vips_image_get_height(img->p))};
}

std::expected<Image, std::string> decode_with(std::span<const std::uint8_t> file, bool for_thumbnail) {
  init_vips();
  auto fmt = format_of(file);
  if (!fmt) return std::unexpected(std::string("无法识别的图片格式"));
  if (*fmt == Format::bmp) {
    // The reader runs the limit check before it allocates. BMP ignores for_thumbnail and comes
    // back at full size.
    auto px = bmp::read(file, limits_text);
    if (!px) return std::unexpected(px.error());
    return from_pixels(px->header.width, px->header.height, px->bands, px->data);
  }
  auto lazy = open_lazy(*fmt, file);
  if (!lazy) return std::unexpected(lazy.error());
  // Must precede the shrink below, so that the limits are measured on the full size.
  if (auto why = check_header(lazy->p)) return std::unexpected(*why);
  if (for_thumbnail && *fmt == Format::jpeg) {
    const auto w = static_cast<std::uint32_t>(vips_image_get_width(lazy->p));
    const auto h = static_cast<std::uint32_t>(vips_image_get_height(lazy->p));
    // Measured before the picture is turned; the box is square, so a quarter turn would not change
    // the factor chosen.
    const auto [tw, th] = fit(w, h, kThumbBox);
    int shrink = 1;
    // Tries the strongest reduction first and rounds sides up. 4000 x 3000 needs 256 x 192 and 1/8
    // gives 500 x 375, so 8 is taken. 1000 x 750 gives 125 and 250 across at 1/8 and 1/4, both
    // short of 256, so it takes 2.
    for (int s : {8, 4, 2}) {
      if ((w + s - 1) / s >= tw && (h + s - 1) / s >= th) {
        shrink = s;
        break;
      }
    }
    if (shrink > 1) {
      VipsImage* small = nullptr;
      // The reduction is an option of the loader, so the file is opened again; the orientation is
      // read anew with it.
      if (vips_jpegload_buffer(const_cast<std::uint8_t*>(file.data()), file.size(), &small, "shrink", shrink,
                               nullptr) != 0)
        return std::unexpected(vips_failure("解码失败"));
      lazy = Ref(small);
    }
  }
  Ref cur = std::move(*lazy);
  VipsImage* out = nullptr;
  int orientation = 0;
  // Asking for the type first matters: reading an absent field fails and leaves text in the error
  // buffer for a later vips_failure to pick up. Orientation 1 is already upright, and values
  // outside 2 to 8 are ignored.
  if (vips_image_get_typeof(cur.p, VIPS_META_ORIENTATION) != 0 &&
      vips_image_get_int(cur.p, VIPS_META_ORIENTATION, &orientation) == 0 && orientation > 1 && orientation <= 8) {
    // Also removes the orientation tag, so nothing later turns the picture a second time.
    if (vips_autorot(cur.p, &out, nullptr) != 0) return std::unexpected(vips_failure("旋转失败"));
    cur = Ref(out);
  }
  // Decode every pixel now, while the file's bytes are still there.
  VipsImage* mem = vips_image_copy_memory(cur.p);
  // Pixel errors that the loader reports surface here and not in some later encode.
  if (mem == nullptr) return std::unexpected(vips_failure("解码失败"));
  auto impl = std::make_shared<Image::Impl>();
  impl->img = Ref(mem);
  return Image(std::move(impl));
}

std::expected<Image, std::string> decode(std::span<const std::uint8_t> file) { return decode_with(file, false); }

// The result may be smaller than the file's picture, so its width and height must not be passed
// off as the original size.
std::expected<Image, std::string> decode_for_thumbnail(std::span<const std::uint8_t> file) {
  return decode_with(file, true);
}

std::expected<EncodedImage, std::string> encode_jpeg(const Image& image, int quality) {
  return save_jpeg(vips_of(image), quality);
}

// Takes images from either decode function, since the scale is worked out from the size it is
// given. A 64 x 32 picture becomes 256 x 128.
std::expected<EncodedImage, std::string> thumbnail(const Image& image) {
  auto [w, h] = fit(width_of(image), height_of(image), kThumbBox);
  auto r = resize_to(vips_of(image), w, h);
  if (!r) return std::unexpected(r.error());
  return save_jpeg(r->p, kThumbQuality);
}

std::expected<EncodedImage, std::string> downscale(const Image& image, std::uint32_t max_edge, int quality) {
  // Returning early keeps fit from enlarging small pictures. The call is qualified because the
  // Image argument would also bring in zq::media::encode_jpeg and make it ambiguous.
  if (width_of(image) <= max_edge && height_of(image) <= max_edge) return vips_ops::encode_jpeg(image, quality);
  auto [w, h] = fit(width_of(image), height_of(image), max_edge);
  auto r = resize_to(vips_of(image), w, h);
  if (!r) return std::unexpected(r.error());
  return save_jpeg(r->p, quality);
}

// Detail goes mainly in the first resize: 4000 x 3000 shrinks to 24 x 18 and is stretched back,
// and the Gaussian blur then smooths the result. A picture smaller than the box is enlarged first,
// so there the blur does the softening.
std::expected<std::vector<std::uint8_t>, std::string> blur_jpeg(std::span<const std::uint8_t> file) {
  // A full decode, because the result must have the picture's own size.
  auto img = decode(file);
  if (!img) return std::unexpected(img.error());
  const std::uint32_t w = width_of(*img), h = height_of(*img);
  auto [sw, sh] = fit(w, h, kBlurBox);
  auto small = resize_to(vips_of(*img), sw, sh);
  if (!small) return std::unexpected(small.error());
  auto big = resize_to(small->p, w, h);
  if (!big) return std::unexpected(big.error());
  // Flattened before blurring, so colours hidden under transparent pixels do not bleed into
  // visible ones.
  auto rgb = to_rgb8(big->p);
  if (!rgb) return std::unexpected(rgb.error());
  VipsImage* blurred = nullptr;
  if (vips_gaussblur(rgb->p, &blurred, kBlurSigma, nullptr) != 0) return std::unexpected(vips_failure("模糊处理失败"));
  Ref b(blurred);
  auto out = save_jpeg(b.p, kBlurQuality);
  if (!out) return std::unexpected(out.error());
  return std::move(out->bytes);
}

// Filled by position, so the order must match ImageOps. Several entries share a signature, such as
// decode and decode_for_thumbnail, and swapping them would still compile.
constexpr detail::ImageOps kOps{
    detail::kImageOpsVersion, width_of,  height_of, bands_of,  alpha_of,  from_pixels, header_size_of,
    decode,                   decode_for_thumbnail, encode_jpeg, thumbnail, downscale, blur_jpeg,
};

}  // namespace vips_ops

}  // namespace zq::media

// The module's one exported symbol; the rest is hidden (see CMakeLists.txt).
extern "C" __attribute__((visibility("default"))) const zq::media::detail::ImageOps* zq_media_image_ops() {
  // The table is a constant inside the module, so the pointer is good for as long as the module
  // stays loaded and the caller must not free it.
  return &zq::media::vips_ops::kOps;
}
