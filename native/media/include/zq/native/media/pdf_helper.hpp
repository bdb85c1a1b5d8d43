#pragma once
// The PDF thumbnail runs in a child program (PDF parsing is a large attack
// surface): `torvanel-pdf-thumb MAX_EDGE` reads the PDF on standard input and
// writes "ZQPT", the width and height (32-bit little-endian) and the JPEG on
// standard output. It runs under memory and CPU limits and is killed by its
// pid when it takes longer than the time-out; a crash, a hang or a refusal
// means no thumbnail.

#include <chrono>
#include <filesystem>

namespace zq::native::media {

struct PdfHelper {
  std::filesystem::path program;  // empty: beside the running program, else the build's copy
  std::chrono::milliseconds timeout{15000};
};

// Replaces the helper settings (tests use stand-in programs and short times).
void set_pdf_helper(PdfHelper helper);
PdfHelper pdf_helper();

}  // namespace zq::native::media
