// PDF thumbnails through the child program (see pdf_helper.hpp).

#include <zq/native/media/pdf_helper.hpp>
#include <zq/native/media/zq_media.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zq/media/image.hpp>

#include "buffer.hpp"

namespace zq::native::media {

namespace {

constexpr const char* kProgramName = "torvanel-pdf-thumb";
constexpr rlim_t kMemoryLimit = 1536ull * 1024 * 1024;  // address space of the child
constexpr std::size_t kHeader = 12;                      // "ZQPT", width, height
constexpr int kQuality = 80;

std::mutex g_mutex;
PdfHelper g_helper;

std::filesystem::path resolve(const PdfHelper& h) {
  if (!h.program.empty()) return h.program;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / kProgramName;
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
#ifdef ZQ_PDF_THUMB_BUILT
  return ZQ_PDF_THUMB_BUILT;
#else
  return {};
#endif
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// Runs the helper over `pdf`; its whole standard output, or nothing when it
// fails, is killed or sends more than `max_output` bytes.
std::optional<std::vector<std::uint8_t>> run_helper(const PdfHelper& helper, std::span<const std::uint8_t> pdf,
                                                    std::int64_t max_edge, std::size_t max_output) {
  const auto program = resolve(helper);
  if (program.empty()) return std::nullopt;
  // The input waits in an anonymous memory file: the child reads it at its
  // own pace and can never block us on a full pipe.
  const int in = ::memfd_create("zq-pdf", MFD_CLOEXEC);
  if (in < 0) return std::nullopt;
  if (!write_all(in, pdf.data(), pdf.size()) || ::lseek(in, 0, SEEK_SET) != 0) {
    ::close(in);
    return std::nullopt;
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in);
    return std::nullopt;
  }
  const std::string path = program.string();
  const std::string edge = std::to_string(max_edge);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(edge.c_str()), nullptr};
  char* envp[] = {nullptr};  // nothing of ours (tokens, paths, proxies) reaches the child
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(helper.timeout).count() + 1;

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    // Descriptors other threads opened without O_CLOEXEC stay behind: the
    // child holds its input, its output and /dev/null, nothing else.
    if (::close_range(3, ~0u, 0) != 0)
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    struct rlimit cpu = {static_cast<rlim_t>(seconds), static_cast<rlim_t>(seconds)};
    ::setrlimit(RLIMIT_CPU, &cpu);
    struct rlimit core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
#ifndef ZQ_PDF_NO_AS_LIMIT
    struct rlimit as = {kMemoryLimit, kMemoryLimit};
    ::setrlimit(RLIMIT_AS, &as);
#endif
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  ::close(in);
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return std::nullopt;
  }

  std::vector<std::uint8_t> got;
  bool ok = true;
  const auto deadline = std::chrono::steady_clock::now() + helper.timeout;
  std::uint8_t buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ok = false;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) {
      ok = false;
      break;
    }
    if (r <= 0) continue;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    got.insert(got.end(), buf, buf + n);
    if (got.size() > max_output) {
      ok = false;
      break;
    }
  }
  ::close(out[0]);
  if (!ok) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return got;
}

}  // namespace

std::optional<zq::media::EncodedImage> thumb_from_output(std::span<const std::uint8_t> out, std::uint32_t max_edge) {
  if (out.size() <= kHeader || std::memcmp(out.data(), "ZQPT", 4) != 0) return std::nullopt;
  // The child is not trusted with the JPEG encoder: its pixels must fill
  // the size it announces exactly, within the edge asked for.
  const std::uint32_t w = le32(out.data() + 4), h = le32(out.data() + 8);
  if (w == 0 || h == 0 || w > max_edge || h > max_edge || out.size() != kHeader + std::size_t(w) * h * 3)
    return std::nullopt;
  auto img = zq::media::Image::from_pixels(w, h, 3, out.subspan(kHeader));
  if (!img) return std::nullopt;
  auto jpeg = zq::media::encode_jpeg(*img, kQuality);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

void set_pdf_helper(PdfHelper helper) {
  std::lock_guard lock(g_mutex);
  g_helper = std::move(helper);
}

PdfHelper pdf_helper() {
  std::lock_guard lock(g_mutex);
  return g_helper;
}

}  // namespace zq::native::media

extern "C" uint8_t* zq_media_pdf_thumb(const uint8_t* bytes, int64_t len, int64_t max_edge, int64_t* out_len,
                                       int64_t* out_w, int64_t* out_h) {
  using namespace zq::native::media;
  if (bytes == nullptr || len <= 0 || max_edge <= 0 || max_edge > 10000) return nullptr;
  const auto edge = static_cast<std::size_t>(max_edge);
  auto got = run_helper(pdf_helper(), std::span(bytes, static_cast<std::size_t>(len)), max_edge,
                        kHeader + edge * edge * 3);
  if (!got) return nullptr;
  auto jpeg = thumb_from_output(*got, static_cast<std::uint32_t>(max_edge));
  if (!jpeg) return nullptr;
  int64_t n = 0;
  std::uint8_t* out = detail::output(jpeg->bytes, &n);
  if (out == nullptr) return nullptr;
  *out_len = n;
  *out_w = jpeg->width;
  *out_h = jpeg->height;
  return out;
}
