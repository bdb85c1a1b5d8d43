/*
 * Declares the entry points that the provider dispatch chooses between, plus the shared error for
 * a login of the wrong tool. The parameter types record what has been checked beforehand: a
 * LocalSource or a KeyCredential arrives already matched to its provider, whereas Kimi's probe
 * takes the whole Credential and tells the kinds apart itself.
 */
#pragma once
// The probes' request halves, called by the dispatch.

#include <zq/quota/providers.hpp>

namespace zq::quota::providers {

// `missing` "{} 只能借用本机 {} 的登录".
ProbeError local_only(std::string_view provider_name, std::string_view tool_name);

namespace claude {
ProbeResult<Probed> fetch(http::Http& http, LocalSource source, bool interactive, const Hosts& hosts);
}
namespace codex {
ProbeResult<Probed> fetch(http::Http& http, LocalSource source, bool interactive, const Hosts& hosts);
}
namespace opencode {
ProbeResult<Probed> fetch(http::Http& http, const KeyCredential& credential, const Hosts& hosts);
}
namespace deepseek {
ProbeResult<Probed> fetch(http::Http& http, const KeyCredential& credential, const Hosts& hosts);
}
namespace kimi {
ProbeResult<Probed> fetch(http::Http& http, const Credential& credential, bool interactive, const Hosts& hosts);
}
namespace zhipu {
ProbeResult<Probed> fetch(http::Http& http, const KeyCredential& credential, const Hosts& hosts);
}

}  // namespace zq::quota::providers
