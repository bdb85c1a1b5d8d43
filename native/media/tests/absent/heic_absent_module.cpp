// The HEIC functions when the HEIC module is nowhere to be found: this
// executable links its own heic_ops() (in place of src/module/heic_module.cpp's)
// that looks for a file no build makes.
#include <zq/media/module.hpp>
#include <zq/native/media/zq_media.h>

#include <gtest/gtest.h>

#include "../module/heif_maker.hpp"
#include "heic_ops.hpp"

namespace zq::native::media::detail {
const std::expected<const HeicOps*, std::string>& heic_ops() {
  static const zq::media::Module<HeicOps> module("HEIC 组件", "libzq_media_heic_absent.so", "", kHeicOpsEntry,
                                                 kHeicOpsVersion);
  return module.table();
}
}  // namespace zq::native::media::detail

namespace {

TEST(AbsentHeicModule, AGoodFileGivesNothingAndNoOutputIsTouched) {
  const std::vector<std::uint8_t> heic = zq::test::make_heic({64, 48, 1, {}, {}});
  ASSERT_FALSE(heic.empty());
  std::int64_t len = -7, w = -7, h = -7, sw = -7, sh = -7;
  EXPECT_EQ(zq_media_to_jpeg(heic.data(), static_cast<std::int64_t>(heic.size()), 256, &len, &w, &h, &sw, &sh),
            nullptr);
  EXPECT_EQ(zq_media_strip(heic.data(), static_cast<std::int64_t>(heic.size()), &len), nullptr);
  for (std::int64_t v : {len, w, h, sw, sh}) EXPECT_EQ(v, -7);
  const auto& ops = zq::native::media::detail::heic_ops();
  ASSERT_FALSE(ops);
  EXPECT_TRUE(ops.error().starts_with("HEIC 组件无法载入：")) << ops.error();
}

}  // namespace
