/*
 * Checks how pdf_thumbnail() and imp::encoded() turn module buffers into pictures, and that each
 * buffer is freed once. The zq_media functions behind them are the fake ones: a test sets
 * fake_media::state(), calls the bridge, then reads the picture and the free count. That state is
 * one object for the whole process.
 */
#include <zq/native/media/media.hpp>
#include <zq/native/media/zq_media.h>

#include <gtest/gtest.h>

#include "fake_module.hpp"

namespace zq::native::media {
namespace {

class MediaBridge : public ::testing::Test {
 protected:
  // Otherwise settings and free counts would carry over from the test before.
  void SetUp() override { fake_media::state() = {}; }
};

TEST_F(MediaBridge, CopiesTheBufferAndFreesItOnce) {
  const std::vector<std::uint8_t> pdf = {'%', 'P', 'D', 'F'};
  auto img = pdf_thumbnail(pdf, 256);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->bytes, fake_media::state().jpeg);
  // encoded() sets no mime, so this is the default of EncodedImage.
  EXPECT_EQ(img->mime, "image/jpeg");
  EXPECT_EQ(img->width, 180u);
  EXPECT_EQ(img->height, 256u);
  EXPECT_EQ(fake_media::state().frees, 1);
}

TEST_F(MediaBridge, SizesOutsideThirtyTwoBitsGiveNoneButStillFree) {
  struct Case {
    std::int64_t w, h;
    bool some;
  };
  // 4294967295 is the largest width that fits in 32 bits; 1 << 32 is one too many.
  for (const Case c : {Case{180, std::int64_t(1) << 32, false}, Case{std::int64_t(1) << 32, 1, false},
                       Case{-1, 10, false}, Case{4294967295, 1, true}}) {
    fake_media::state() = {};
    fake_media::state().width = c.w;
    fake_media::state().height = c.h;
    EXPECT_EQ(pdf_thumbnail({}, 256).has_value(), c.some) << c.w << "x" << c.h;
    EXPECT_EQ(fake_media::state().frees, 1);
  }
}

TEST_F(MediaBridge, NullAndNonPositiveLengths) {
  fake_media::state().fail = true;
  EXPECT_FALSE(pdf_thumbnail({}, 256));
  EXPECT_EQ(fake_media::state().frees, 0);

  // -1 is left out because the fake takes it for the real length.
  for (std::int64_t len : {0, -5}) {
    fake_media::state() = {};
    fake_media::state().len = len;
    auto img = pdf_thumbnail({}, 256);
    ASSERT_TRUE(img);
    EXPECT_TRUE(img->bytes.empty());
    EXPECT_EQ(fake_media::state().frees, 1);
  }
}

TEST_F(MediaBridge, EncodedWrapsToJpegBuffers) {
  std::int64_t len = 0, w = 0, h = 0, sw = 0, sh = 0;
  std::uint8_t* buf = zq_media_to_jpeg(nullptr, 0, 2560, &len, &w, &h, &sw, &sh);
  auto img = imp::encoded(buf, len, w, h);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->bytes.size(), 4u);
  EXPECT_EQ(fake_media::state().frees, 1);
  // Null is refused before the free, so the count stays at 1.
  EXPECT_FALSE(imp::encoded(nullptr, 10, 1, 1));
  EXPECT_EQ(fake_media::state().frees, 1);
}

}  // namespace
}  // namespace zq::native::media
