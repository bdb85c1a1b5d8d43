// Where the image module is: next to the executable, or the build tree's
// copy. A file of its own so a test can link its own image_ops() instead.

#include <zq/media/module.hpp>

#include "image_ops.hpp"

#ifndef ZQ_MEDIA_IMAGE_BUILT
#define ZQ_MEDIA_IMAGE_BUILT ""
#endif

namespace zq::media::detail {

const std::expected<const ImageOps*, std::string>& image_ops() {
  static const Module<ImageOps> module("图片组件", "libzq_media_image.so", ZQ_MEDIA_IMAGE_BUILT, kImageOpsEntry,
                                       kImageOpsVersion);
  return module.table();
}

}  // namespace zq::media::detail
