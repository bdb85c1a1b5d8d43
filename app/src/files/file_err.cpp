// file_err: the one translation of a file-store error for the front end.

#include <zq/app/files.hpp>

#include <zq/app/sync.hpp>
#include <zq/core/sync/error.hpp>
#include <zq/core/vault_error.hpp>

namespace zq::app::files {

// Chooses the code by kind. Vault and Sync errors carry a typed cause, which goes to that layer's
// own translator so its specific code survives; without such a cause only the detail text is
// passed on, under a general code.
CmdError file_err(const zq::files::FileError& e) {
  using Kind = zq::files::FileError::Kind;
  switch (e.kind) {
    case Kind::TooLarge: return CmdError::make(code::too_large, e.message());
    case Kind::NotLocal: return CmdError::make(code::not_local, "文件内容不在本机，连接同步服务后才能下载");
    case Kind::Integrity:
    case Kind::Crypto: return CmdError::make(code::integrity, "文件内容校验失败，可能已损坏");
    case Kind::Cancelled: return CmdError::make(code::cancelled, e.message());
    case Kind::Io: return CmdError::make(code::io, "读写文件失败：" + e.io.message());
    case Kind::Vault:
      if (const auto* v = e.cause_as<vault::VaultError>()) return from_vault(*v);
      return CmdError::make(code::internal, e.detail);
    case Kind::Sync:
      if (const auto* s = e.cause_as<sync::SyncError>()) return sync_err(*s);
      return CmdError::make(code::sync, e.detail);
  }
  // Reached only when kind holds a value no case names, since every case returns.
  return CmdError::make(code::internal, e.message());
}

}  // namespace zq::app::files
