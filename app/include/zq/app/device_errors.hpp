#pragma once
// Command errors made from the failures of the device facilities: the
// keychain store and the biometric bridge.

#include <zq/app/cmd_error.hpp>

namespace zq::keystore {
struct KeystoreError;
}
namespace zq::biometric {
struct BiometricError;
}

namespace zq::app {

// `keystore`, "系统密钥库错误：" followed by the keychain layer's text.
CmdError from_keystore(const keystore::KeystoreError& e);

// `unsupported` "本机不支持生物识别", `cancelled` "用户取消了验证", or
// `biometric_failed` with the carried text.
CmdError from_biometric(const biometric::BiometricError& e);

}  // namespace zq::app
