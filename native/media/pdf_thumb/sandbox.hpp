#pragma once
// The confinement of the PDF thumbnail child, entered before it reads a
// byte of the document: a hostile PDF that takes over poppler finds a
// process that can read and write the descriptors it already holds, map
// memory and exit, and nothing else.

#include <expected>

namespace zq::native::media {

enum class SandboxError {
  NoNewPrivs,  // prctl(PR_SET_NO_NEW_PRIVS) refused
  Filter,      // the system-call filter could not be built or loaded
};

// In order: a new user and network namespace where the kernel allows it
// unprivileged (else the process keeps its namespaces), no new privileges
// through exec, then a system-call allow-list in which anything else fails
// with EPERM, so that harmless probes (fontconfig's files, say) fail softly
// instead of killing the render. Irreversible for the calling process.
[[nodiscard]] std::expected<void, SandboxError> enter_pdf_sandbox();

}  // namespace zq::native::media
