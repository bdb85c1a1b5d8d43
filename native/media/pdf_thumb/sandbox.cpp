// The seccomp allow-list of the PDF thumbnail child (see sandbox.hpp).

#include "sandbox.hpp"

#include <cerrno>
#include <initializer_list>

#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace zq::native::media {

namespace {

struct Filter {
  scmp_filter_ctx ctx;
  ~Filter() {
    if (ctx != nullptr) seccomp_release(ctx);
  }
};

bool allow(scmp_filter_ctx ctx, std::initializer_list<int> calls) {
  for (int nr : calls)
    if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0) != 0) return false;
  return true;
}

}  // namespace

std::expected<void, SandboxError> enter_pdf_sandbox() {
  // Only a single-threaded process may change its user namespace; a refusal
  // (kernel setting, container) leaves the network reachable in principle,
  // but the filter below still denies socket().
  (void)::unshare(CLONE_NEWUSER | CLONE_NEWNET);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(SandboxError::NoNewPrivs);

  Filter f{seccomp_init(SCMP_ACT_ERRNO(EPERM))};
  if (f.ctx == nullptr) return std::unexpected(SandboxError::Filter);
  const bool listed = allow(f.ctx, {
      // the document on standard input, the pixels on standard output
      SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(write), SCMP_SYS(writev),
      SCMP_SYS(lseek), SCMP_SYS(close),
      // metadata of open descriptors; glibc's fstat() is newfstatat(fd, "",
      // AT_EMPTY_PATH), which cannot be told apart from a lookup by path, so
      // a path's metadata is visible too, but never its content
      SCMP_SYS(fstat), SCMP_SYS(newfstatat),
      // the heap
      SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect),
      SCMP_SYS(madvise), SCMP_SYS(futex),
      // signals, time, randomness (GLib's hash tables) and the way out
      SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(sigaltstack),
      SCMP_SYS(restart_syscall), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
      SCMP_SYS(getrandom), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(exit), SCMP_SYS(exit_group),
#if defined(__SANITIZE_ADDRESS__)
      // AddressSanitizer's runtime: spin locks and the report of a finding
      SCMP_SYS(sched_yield), SCMP_SYS(readlink), SCMP_SYS(getppid),
#endif
  });
  if (!listed) return std::unexpected(SandboxError::Filter);
  // abort() signals the process itself, and nothing else.
  if (seccomp_rule_add(f.ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                       SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid()))) != 0)
    return std::unexpected(SandboxError::Filter);
  if (seccomp_load(f.ctx) != 0) return std::unexpected(SandboxError::Filter);
  return {};
}

}  // namespace zq::native::media
