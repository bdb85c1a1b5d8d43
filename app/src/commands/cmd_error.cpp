#include <zq/app/cmd_error.hpp>

#include <zq/core/crypto/error.hpp>

namespace zq::app {

Json CmdError::to_json() const {
  Json j = Json::object();
  j["code"] = code;
  j["message"] = message;
  return j;
}

CmdError from_crypto(const crypto::CryptoError& e) {
  return CmdError::make(code::internal, e.message());
}

CmdError keystore_error(std::string_view keychain_text) {
  return CmdError::make(code::keystore, std::string("系统密钥库错误：") + std::string(keychain_text));
}

std::string invoke_error(const CmdError& e) {
  try {
    return e.to_json().dump();
  } catch (const std::exception& ex) {
    // Only invalid UTF-8 in a message can make the encoder fail; the failure
    // then travels as a JSON string of the encoder's text.
    return Json(std::string(ex.what())).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace zq::app
