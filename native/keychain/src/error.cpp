/*
 * Builds the user-facing texts of a KeystoreError: display() puts a fixed prefix before message(),
 * which picks its wording by kind.
 */
#include <zq/native/keychain/error.hpp>

namespace zq::keystore {

std::string KeystoreError::message() const {
  auto with_detail = [this](std::string text) {
    if (!detail.empty()) text += "：" + detail;
    return text;
  };
  switch (kind) {
    case Kind::NoEntry: return "条目不存在";
    case Kind::Unavailable: return with_detail("没有可用的 Secret Service");
    case Kind::Locked: return "密钥库已锁定，请先解锁";
    case Kind::Timeout: return "密钥库没有及时响应";
    case Kind::Failed: return detail.empty() ? std::string("未知错误") : detail;
  }
  // Reached only if kind holds a value outside the enumerators, since every case above returns.
  return detail;
}

std::string KeystoreError::display() const { return "系统密钥库错误：" + message(); }

}  // namespace zq::keystore
