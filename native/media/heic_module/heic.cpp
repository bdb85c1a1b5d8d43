// The HEIC module (libzq_media_heic.so): HEIC/HEIF through libheif, an
// upright JPEG of the primary image and the in-place metadata strip, handed
// to src/module/heic.cpp as one table. The JPEG is made by zq_media's image
// functions, so this module opens the image module in turn.
//
// libheif cannot remove or rewrite a metadata item, so the strip edits the
// items where they lie, keeping every length (item locations stay valid and
// the image data is not touched): the Exif item loses the identifying fields
// and the GPS directory (or, when it does not read whole, all of its
// content), the XMP item is blanked. The result is read back and refused if
// anything identifying is left.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <libheif/heif.h>

#include <zq/media/exif.hpp>
#include <zq/media/heif_boxes.hpp>
#include <zq/media/image.hpp>

#include "buffer.hpp"
#include "heic_ops.hpp"

namespace {

namespace zm = zq::media;
using Bytes = std::span<const std::uint8_t>;

constexpr int kJpegQuality = 85;

struct CtxFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

using Ctx = std::unique_ptr<heif_context, CtxFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleFree>;

// The primary image's handle of a file read in place (`bytes` must outlive it).
bool open_primary(Bytes bytes, Ctx& ctx, Handle& handle) {
  ctx.reset(heif_context_alloc());
  if (!ctx) return false;
  if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code != heif_error_Ok)
    return false;
  heif_image_handle* h = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &h).code != heif_error_Ok) return false;
  handle.reset(h);
  return true;
}

constexpr std::string_view kEmptyXmp =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/><?xpacket end=\"w\"?>";

void blank_xmp(std::span<std::uint8_t> item) {
  std::fill(item.begin(), item.end(), ' ');
  if (item.size() >= kEmptyXmp.size()) std::memcpy(item.data(), kEmptyXmp.data(), kEmptyXmp.size());
}

bool all_zero(Bytes b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

// Nothing identifying left in the items of `file`.
bool clean(Bytes file) {
  auto items = zm::heif::metadata_items(file);
  if (!items) return false;
  for (const auto& item : *items) {
    const Bytes b = file.subspan(item.offset, item.length);
    if (item.type == zm::heif::MetaItem::Type::xmp) {
      const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
      if (text.find_first_not_of(' ', std::min(text.size(), kEmptyXmp.size())) != std::string_view::npos) return false;
      continue;
    }
    auto tiff = zm::heif::exif_tiff(b);
    const Bytes body = tiff ? *tiff : b.subspan(std::min<std::size_t>(4, b.size()));
    if (!all_zero(body) && zm::holds_private(body)) return false;
  }
  return true;
}

std::uint8_t* to_jpeg(const std::uint8_t* bytes, std::int64_t len, std::int64_t max_edge, std::int64_t* out_len,
                      std::int64_t* out_w, std::int64_t* out_h, std::int64_t* src_w, std::int64_t* src_h) {
  if (bytes == nullptr || len <= 0 || max_edge <= 0 || max_edge > zm::kMaxSide) return nullptr;
  const Bytes file(bytes, static_cast<std::size_t>(len));
  Ctx ctx;
  Handle handle;
  if (!open_primary(file, ctx, handle)) return nullptr;
  // The handle's size is the upright one (rotations applied); the coded
  // size is checked too, as the decoder allocates that before turning.
  const int w = heif_image_handle_get_width(handle.get());
  const int h = heif_image_handle_get_height(handle.get());
  const int iw = heif_image_handle_get_ispe_width(handle.get());
  const int ih = heif_image_handle_get_ispe_height(handle.get());
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const std::uint32_t bands = alpha ? 4 : 3;
  if (w <= 0 || h <= 0 || zm::check_limits(std::uint64_t(w), std::uint64_t(h), bands) ||
      zm::check_limits(std::uint64_t(std::max(iw, 0)), std::uint64_t(std::max(ih, 0)), bands))
    return nullptr;

  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  heif_image* raw = nullptr;
  if (heif_decode_image(handle.get(), &raw, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get())
          .code != heif_error_Ok)
    return nullptr;
  std::unique_ptr<heif_image, ImageFree> img(raw);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
  const int pw = heif_image_get_width(img.get(), heif_channel_interleaved);
  const int ph = heif_image_get_height(img.get(), heif_channel_interleaved);
  if (plane == nullptr || pw <= 0 || ph <= 0 || stride < pw * int(bands)) return nullptr;
  std::vector<std::uint8_t> px(std::size_t(pw) * ph * bands);
  for (int y = 0; y < ph; ++y)
    std::memcpy(px.data() + std::size_t(y) * pw * bands, plane + std::size_t(y) * stride, std::size_t(pw) * bands);
  img.reset();
  auto picture = zm::Image::from_pixels(static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph), bands, px);
  if (!picture) return nullptr;
  std::vector<std::uint8_t>().swap(px);
  auto jpeg = zm::downscale(*picture, static_cast<std::uint32_t>(max_edge), kJpegQuality);
  if (!jpeg) return nullptr;
  int64_t n = 0;
  std::uint8_t* out = zq::native::media::detail::output(jpeg->bytes, &n);
  if (out == nullptr) return nullptr;
  *src_w = w;
  *src_h = h;
  *out_w = jpeg->width;
  *out_h = jpeg->height;
  *out_len = n;
  return out;
}

std::uint8_t* strip(const std::uint8_t* bytes, std::int64_t len, std::int64_t* out_len) {
  if (bytes == nullptr || len <= 0) return nullptr;
  std::vector<std::uint8_t> out(bytes, bytes + len);
  auto items = zm::heif::metadata_items(out);
  if (!items || items->empty()) return nullptr;
  for (const auto& item : *items) {
    std::span<std::uint8_t> b(out.data() + item.offset, item.length);
    if (item.type == zm::heif::MetaItem::Type::xmp) {
      blank_xmp(b);
      continue;
    }
    auto tiff = zm::heif::exif_tiff(b);
    if (tiff) {
      std::span<std::uint8_t> t(out.data() + (tiff->data() - out.data()), tiff->size());
      if (!zm::scrub_private(t)) std::fill(t.begin(), t.end(), 0);
    } else if (b.size() > 4) {
      std::fill(b.begin() + 4, b.end(), 0);
    }
  }
  if (!clean(out)) return nullptr;
  // Still a picture libheif opens, with its primary image.
  Ctx ctx;
  Handle handle;
  if (!open_primary(out, ctx, handle)) return nullptr;
  return zq::native::media::detail::output(out, out_len);
}

constexpr zq::native::media::detail::HeicOps kOps{zq::native::media::detail::kHeicOpsVersion, to_jpeg, strip};

}  // namespace

// The module's one exported symbol; the rest is hidden (see CMakeLists.txt).
extern "C" __attribute__((visibility("default"))) const zq::native::media::detail::HeicOps* zq_media_heic_ops() {
  return &kOps;
}
