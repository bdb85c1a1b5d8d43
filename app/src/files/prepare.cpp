// Photo preparation for the import: metadata removal, decoding, the size to
// record, compression of very large pictures, the thumbnail and the preview.

#include <zq/app/files.hpp>

#include <algorithm>
#include <limits>

#include <zq/media/exif.hpp>
#include <zq/media/image.hpp>
#include <zq/media/strip.hpp>
#include <zq/native/media/media.hpp>
#include <zq/native/media/zq_media.h>

namespace zq::app::files {

namespace {

core::SecretBytes take_wiped(std::vector<std::uint8_t>& bytes) {
  core::SecretBytes out(bytes);
  core::secure_wipe(bytes.data(), bytes.size());
  return out;
}

std::optional<core::SecretBytes> strip_heic(std::span<const std::uint8_t> bytes) {
  std::int64_t len = 0;
  std::uint8_t* buf = zq_media_strip(bytes.data(), static_cast<std::int64_t>(bytes.size()), &len);
  if (buf == nullptr) return std::nullopt;
  core::SecretBytes out(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(std::max<std::int64_t>(len, 0))));
  core::secure_wipe(buf, static_cast<std::size_t>(std::max<std::int64_t>(len, 0)));
  zq_media_free(buf);
  return out;
}

bool fits_u32(std::int64_t v) { return v > 0 && v <= std::numeric_limits<std::uint32_t>::max(); }

// Whether a file that could not be stripped may still hold what stripping
// removes. A JPEG, PNG or WebP the stripper refused is damaged somewhere, so
// nothing in it can be vouched for; other formats only when they visibly
// carry EXIF with more than the picture's layout, or XMP.
bool may_keep_metadata(std::span<const std::uint8_t> bytes, const media::ImageMeta& meta) {
  if (media::strip::rewrites(bytes)) return true;
  if (auto block = media::exif_block(bytes); block && (meta.taken_at || media::holds_private(*block))) return true;
  return media::has_xmp(bytes);
}

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

PreparedImage prepare_image(std::span<const std::uint8_t> bytes, media::FileKind kind, bool strip, bool compress) {
  using media::FileKind;
  const media::ImageMeta meta = media::image_meta(bytes);
  PreparedImage p;
  p.taken_at = meta.taken_at;
  if (meta.width != 0) p.width = meta.width;
  if (meta.height != 0) p.height = meta.height;

  // A camera or a location shows that a re-encoding removed something.
  const bool identifying = meta.gps || meta.camera.has_value() || media::has_unread_metadata(bytes);
  if (strip) {
    // Always stripped when asked: what image_meta reads is not all a photo
    // can carry (a second EXIF segment, IPTC places and names, PNG text).
    std::optional<core::SecretBytes> out;
    if (kind == FileKind::heic) {
      out = strip_heic(bytes);
    } else if (auto s = media::strip::strip_metadata(bytes, meta.orientation)) {
      out = take_wiped(*s);
    }
    if (!out) {
      p.metadata_kept = may_keep_metadata(bytes, meta);
    } else if (!same(out->span(), bytes)) {
      p.stored = std::move(out);
      p.metadata_removed = true;
    }
  }
  const std::span<const std::uint8_t> source = p.stored ? p.stored->span() : bytes;

  std::optional<media::Image> picture;
  if (kind == FileKind::heic) {
    std::int64_t len = 0, w = 0, h = 0, sw = 0, sh = 0;
    std::uint8_t* buf = zq_media_to_jpeg(source.data(), static_cast<std::int64_t>(source.size()), kPreviewEdge,
                                         &len, &w, &h, &sw, &sh);
    auto jpeg = native::media::imp::encoded(buf, len, w, h);
    if (!jpeg) {
      p.unreadable = true;
      return p;
    }
    const bool source_known = fits_u32(sw) && fits_u32(sh);
    const std::uint32_t fw = source_known ? static_cast<std::uint32_t>(sw) : jpeg->width;
    const std::uint32_t fh = source_known ? static_cast<std::uint32_t>(sh) : jpeg->height;
    auto decoded = media::decode(jpeg->bytes);
    if (!decoded) {
      p.unreadable = true;
      return p;
    }
    picture = std::move(*decoded);
    p.preview = std::move(*jpeg);
    if (!p.width) p.width = fw;
    if (!p.height) p.height = fh;
  } else {
    // Only a thumbnail is made from the picture unless it is compressed or
    // previewed: then a JPEG may be decoded at a fraction of its size.
    const bool sized = meta.width != 0 && meta.height != 0;
    const bool full = kind == FileKind::image || !sized ||
                      (compress && (meta.width > kCompressEdge || meta.height > kCompressEdge));
    auto decoded = full ? media::decode(source) : media::decode_for_thumbnail(source);
    if (!decoded) {
      p.unreadable = true;
      return p;
    }
    picture = std::move(*decoded);
  }
  if (!p.width) p.width = picture->width();
  if (!p.height) p.height = picture->height();

  if (compress && kind != FileKind::heic && (picture->width() > kCompressEdge || picture->height() > kCompressEdge)) {
    if (auto jpeg = media::downscale(*picture, kCompressEdge, kCompressQuality)) {
      p.stored.reset();  // the buffer wipes itself
      p.width = jpeg->width;
      p.height = jpeg->height;
      p.stored = take_wiped(jpeg->bytes);
      p.mime = media::kJpegMime;
      p.metadata_kept = false;
      if (identifying) p.metadata_removed = true;
    }
  }
  if (auto t = media::thumbnail(*picture)) p.thumb = std::move(*t);
  if (kind == FileKind::image && !p.preview) {
    if (auto pv = media::downscale(*picture, kPreviewEdge, kTiffPreviewQuality)) p.preview = std::move(*pv);
  }
  return p;
}

}  // namespace zq::app::files
