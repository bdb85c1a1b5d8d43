#pragma once
// Test-only media module: zq_media_pdf_thumb answers what the test set, and
// zq_media_free counts the buffers it gets back.

#include <cstdint>
#include <vector>

namespace fake_media {

struct State {
  bool fail = false;               // answer null
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  std::int64_t len = -1;           // reported length; -1: the real one
  std::int64_t width = 180, height = 256;
  int frees = 0;                   // buffers released (non-null)
  std::uint8_t* last = nullptr;    // the last buffer handed out
};

State& state();

}  // namespace fake_media
