#pragma once
// The PDF thumbnail runs in a child program (PDF parsing is a large attack
// surface): `torvanel-pdf-thumb MAX_EDGE` reads the PDF on standard input and
// writes "ZQPT", the width and height (32-bit little-endian) and the RGB
// pixels on standard output, which the module checks against MAX_EDGE and
// encodes as JPEG. It starts with an empty environment and no descriptors
// but its input, output and /dev/null, runs under memory and CPU limits in a
// system-call sandbox, and is killed by its pid when it takes longer than the
// time-out; a crash, a hang or a refusal means no thumbnail.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include <zq/media/types.hpp>

namespace zq::native::media {

struct PdfHelper {
  std::filesystem::path program;  // empty: beside the running program, else the build's copy
  std::chrono::milliseconds timeout{15000};
};

// The helper's whole standard output as a JPEG thumbnail; none unless it is
// "ZQPT", a width and height of 1..max_edge and exactly that many RGB pixels.
std::optional<zq::media::EncodedImage> thumb_from_output(std::span<const std::uint8_t> out, std::uint32_t max_edge);

// Replaces the helper settings (tests use stand-in programs and short times).
void set_pdf_helper(PdfHelper helper);
PdfHelper pdf_helper();

}  // namespace zq::native::media
