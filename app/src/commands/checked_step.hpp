#pragma once
// with_vault for steps that can refuse in two ways: a vault error (mapped as
// usual) or a refusal of the command's own (a CmdError decided under the same
// hold of the vault lock, e.g. "no such group").

#include <zq/app/vault_access.hpp>

namespace zq::app::detail {

template <class T>
CmdResult<T> flatten(CmdResult<CmdResult<T>>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

// `op(Vault&)` answers VaultResult<CmdResult<T>>; the result is CmdResult<T>.
template <class F>
auto with_vault_checked(AppState& state, F&& op) {
  return flatten(with_vault(state, std::forward<F>(op)));
}

}  // namespace zq::app::detail
