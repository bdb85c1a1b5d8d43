// Where the HEIC module is: next to the executable, or the build tree's copy.
// A file of its own so a test can link its own heic_ops() instead.

#include <zq/media/module.hpp>

#include "heic_ops.hpp"

#ifndef ZQ_MEDIA_HEIC_BUILT
#define ZQ_MEDIA_HEIC_BUILT ""
#endif

namespace zq::native::media::detail {

const std::expected<const HeicOps*, std::string>& heic_ops() {
  static const zq::media::Module<HeicOps> module("HEIC 组件", "libzq_media_heic.so", ZQ_MEDIA_HEIC_BUILT,
                                                 kHeicOpsEntry, kHeicOpsVersion);
  return module.table();
}

}  // namespace zq::native::media::detail
