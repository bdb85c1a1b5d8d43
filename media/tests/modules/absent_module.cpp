// The image functions when the image module is nowhere to be found: this
// executable links its own image_ops() (in place of src/image_module.cpp's)
// that looks for a file no build makes.
#include <zq/media/image.hpp>
#include <zq/media/module.hpp>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "image_ops.hpp"

namespace zq::media::detail {
const std::expected<const ImageOps*, std::string>& image_ops() {
  static const Module<ImageOps> module("图片组件", "libzq_media_image_absent.so", "", kImageOpsEntry,
                                       kImageOpsVersion);
  return module.table();
}
}  // namespace zq::media::detail

namespace zq::media {
namespace {

constexpr std::string_view kPrefix = "图片组件无法载入：";

bool vips_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libvips") != std::string::npos;
}

TEST(AbsentImageModule, EveryCallFailsWithTheReason) {
  // A real JPEG signature: the failure is the module's, not the file's.
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1};
  const std::vector<std::uint8_t> px(4 * 4 * 3, 100);
  const std::vector<std::string> errors = {
      decode(jpeg).error(),
      decode_for_thumbnail(jpeg).error(),
      Image::from_pixels(4, 4, 3, px).error(),
      blur_jpeg(jpeg).error(),
  };
  for (const auto& e : errors) {
    EXPECT_TRUE(e.starts_with(kPrefix)) << e;
    EXPECT_NE(e.find("libzq_media_image_absent.so"), std::string::npos) << e;
  }
  EXPECT_FALSE(header_size(jpeg));
  // Pure checks need no module.
  EXPECT_FALSE(check_limits(100, 100, 3));
  EXPECT_TRUE(check_limits(30001, 1, 3));
  EXPECT_FALSE(vips_mapped());
}

}  // namespace
}  // namespace zq::media
