/*
 * Carries a database failure, with its code and text, over into a VaultError, and turns the kind
 * of an error into Chinese text, with the stored detail for some kinds.
 */
#include "zq/core/vault_error.hpp"

#include "zq/core/sqlite.hpp"

namespace zq::vault {

VaultError VaultError::Db(const core::sql::DbError& e) {
  VaultError v{Kind::Db, {}, e.message};
  v.db_code = e.code;
  return v;
}

std::string VaultError::message() const {
  switch (kind) {
    case Kind::Locked: return "保险库已锁定";
    case Kind::WrongCredentials: return "主密码或 Secret Key 不正确";
    case Kind::WrongRecoveryCode: return "恢复码不正确或未设置";
    case Kind::NotFound: return "条目不存在";
    case Kind::AlreadyExists: return "本地保险库已存在";
    case Kind::NotInitialized: return "本地保险库尚未创建";
    case Kind::Corrupt: return "数据损坏：" + detail;
    case Kind::Crypto: return crypto.message();
    case Kind::Db: return "数据库错误：" + detail;
    case Kind::Io: return "读写文件失败：" + detail;
  }
  // Reached only when `kind` holds none of the values listed above.
  return "数据库错误：" + detail;
}

}  // namespace zq::vault
