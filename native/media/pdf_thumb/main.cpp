// torvanel-pdf-thumb MAX_EDGE: the first page of the PDF on standard input
// rendered on white, at most MAX_EDGE pixels on its longer side. Writes
// "ZQPT", width and height (32-bit little-endian) and the pixels as 8-bit
// RGB rows to standard output; exits non-zero when the document needs a
// password, is damaged or its page has no area. Runs as a child of the
// application under memory and CPU limits and inside the sandbox of
// sandbox.hpp, entered before the document is read, so a hostile PDF costs
// at most this process. The application encodes the JPEG: the child needs
// no image library, and so no threads or files, beyond poppler and cairo.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <cairo.h>
#include <poppler.h>
#include <unistd.h>

#include "sandbox.hpp"

namespace {

constexpr std::size_t kMaxInput = 200u * 1024 * 1024 + 1;

bool read_stdin(std::vector<std::uint8_t>& out) {
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > kMaxInput) return false;
  }
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The leak check at exit stops the process's threads through ptrace from a
// cloned tracer, which the sandbox refuses; the run would end in a failure.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  const long edge = std::strtol(argv[1], nullptr, 10);
  if (edge <= 0 || edge > 10000) return 64;
  if (!zq::native::media::enter_pdf_sandbox()) return 70;
  std::vector<std::uint8_t> pdf;
  if (!read_stdin(pdf) || pdf.empty()) return 65;

  GBytes* bytes = g_bytes_new_static(pdf.data(), pdf.size());
  PopplerDocument* doc = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
  g_bytes_unref(bytes);
  if (doc == nullptr) return 2;  // damaged, or locked by a user password
  PopplerPage* page = poppler_document_get_n_pages(doc) > 0 ? poppler_document_get_page(doc, 0) : nullptr;
  if (page == nullptr) return 3;
  double w = 0, h = 0;
  poppler_page_get_size(page, &w, &h);  // the crop box, turned by the page's rotation
  if (!(w > 0) || !(h > 0)) return 4;
  const double scale = double(edge) / std::max(w, h);
  const int pw = std::max(1, static_cast<int>(w * scale));
  const int ph = std::max(1, static_cast<int>(h * scale));

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return 5;
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, scale, scale);
  poppler_page_render(page, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<std::uint8_t> out = {'Z', 'Q', 'P', 'T'};
  put32(out, static_cast<std::uint32_t>(pw));
  put32(out, static_cast<std::uint32_t>(ph));
  out.resize(out.size() + std::size_t(pw) * ph * 3);
  std::uint8_t* rgb = out.data() + 12;
  for (int y = 0; y < ph; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    for (int x = 0; x < pw; ++x) {
      const std::uint32_t px = row[x];  // xRGB in native order
      std::uint8_t* d = rgb + (std::size_t(y) * pw + x) * 3;
      d[0] = static_cast<std::uint8_t>(px >> 16);
      d[1] = static_cast<std::uint8_t>(px >> 8);
      d[2] = static_cast<std::uint8_t>(px);
    }
  }
  cairo_surface_destroy(surface);
  g_object_unref(page);
  g_object_unref(doc);
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 7;
}
