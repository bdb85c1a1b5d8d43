#include <zq/core/file_error.hpp>

namespace zq::files {

std::string FileError::message() const {
  switch (kind) {
    case Kind::TooLarge:
      // Also for the 4 MiB limit of thumbnails and previews: users only ever
      // pick originals, so one limit is all they need to read about.
      return "文件超过 200 MB 上限";
    case Kind::NotLocal:
      return "文件内容还没有下载到本机";
    case Kind::Integrity:
      return "文件内容校验失败，可能已损坏";
    case Kind::Cancelled:
      return "已取消";
    case Kind::Io:
      return "读写文件失败：" + io.message();
    case Kind::Crypto:
      return crypto.message();
    case Kind::Vault:
    case Kind::Sync:
      return detail;
  }
  return detail;
}

}  // namespace zq::files
