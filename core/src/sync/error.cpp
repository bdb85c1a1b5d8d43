/*
 * Builds the readable text of a sync error from its kind, borrowing the vault's own message when
 * the failure came from there.
 */
#include "zq/core/sync/error.hpp"

namespace zq::sync {

std::string SyncError::message() const {
  switch (kind) {
    case Kind::Network: return "连不上服务器：" + text;
    case Kind::Api: return api_message;
    case Kind::Rollback: return "服务器上的数据比本机记录的旧，可能被回滚或篡改，已停止同步";
    case Kind::VaultFailure: return vault.message();
    case Kind::BadReply: return text;
  }
  return "连不上服务器：" + text;
}

}  // namespace zq::sync
