/*
 * The media module: a plain C interface to the media work done outside the
 * image library of zq_media's portable code: HEIC/HEIF to JPEG, removing
 * identifying metadata from a HEIC file without re-encoding it, and a
 * thumbnail of a PDF's first page.
 *
 * Conventions: sizes and pixel counts are signed 64-bit integers; input
 * buffers are borrowed for the call. A function that produces bytes returns
 * a buffer from the C allocator holding exactly the result (never empty) and
 * writes its length to *out_len; every failure is a null pointer with the
 * outputs untouched. The caller copies the bytes and releases the buffer
 * with zq_media_free. No state is kept between calls; any thread may call.
 */
#ifndef ZQ_NATIVE_MEDIA_ZQ_MEDIA_H
#define ZQ_NATIVE_MEDIA_ZQ_MEDIA_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An upright JPEG (quality 85) of the primary image, at most max_edge pixels
 * on its longer side, without the source's metadata. The source's upright
 * size goes to *src_w and *src_h. */
uint8_t* zq_media_to_jpeg(const uint8_t* bytes, int64_t len, int64_t max_edge, int64_t* out_len,
                          int64_t* out_w, int64_t* out_h, int64_t* src_w, int64_t* src_h);

/* The same HEIC file without GPS data and the fields naming the camera, its
 * lens and its owner; the image data unchanged. Null when the file carries
 * no metadata or when any of it would remain. */
uint8_t* zq_media_strip(const uint8_t* bytes, int64_t len, int64_t* out_len);

/* A JPEG (quality 80) of page 1 on white, at most max_edge pixels on its
 * longer side. Null for a document that needs a password, a damaged file or
 * one that takes too long. */
uint8_t* zq_media_pdf_thumb(const uint8_t* bytes, int64_t len, int64_t max_edge, int64_t* out_len,
                            int64_t* out_w, int64_t* out_h);

/* Whether the current network connection is metered (a phone's hotspot, a
 * mobile link): the system's network monitor answers at once, false where
 * nothing reports a metered link. Never fails. */
bool zq_net_metered(void);

/* Releases a buffer returned above; null is allowed. */
void zq_media_free(uint8_t* buffer);

#ifdef __cplusplus
}
#endif

#endif
