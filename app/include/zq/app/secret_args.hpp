#pragma once
// Command arguments that carry secrets (master passwords, typed Secret Keys,
// recovery codes). They are decoded straight into a wiped buffer, so the
// body's copy is zeroed when the request ends. Type errors read exactly like
// those of arg::text.
//
//   table.add_async("unlock_with_password",
//                   {arg::secret_text("password"), arg::secret_text("secretKey").opt()}, body);
//   const core::SecretBytes& pw = ctx.args.get<core::SecretBytes>("password");

#include <zq/app/dispatcher.hpp>
#include <zq/core/secret_bytes.hpp>

namespace zq::app::arg {

ArgSpec secret_text(std::string key);

}  // namespace zq::app::arg
