// The updater's downloads (net::Session) and the replacement of the executable.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <zq/app/updater.hpp>
#include <zq/core/http_client.hpp>

namespace zq::app::updater {

namespace {

// A longer redirect chain ends as too_many_redirects, which fetch turns into a network error.
constexpr int kMaxRedirects = 5;

// Wraps a message as a network failure. In fetch only a cancelled download carries a different
// kind, so callers can tell the user's own stop from a fault.
UpdateError network(std::string text) { return UpdateError{ErrorKind::network, std::move(text)}; }

}  // namespace

bool is_https(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  if (url.size() < kHttps.size()) return false;
  for (std::size_t i = 0; i < kHttps.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kHttps[i]) return false;
  }
  return true;
}

namespace {

}  // namespace

// Downloads the whole body into memory and returns it only for a 2xx answer; a partial body is
// dropped on every error path. on_chunk may be empty, and cancel is passed on as a bare pointer,
// so the flag must outlive the call.
std::expected<std::string, UpdateError> fetch(const std::string& url, std::chrono::milliseconds total,
                                              const Limits& limits, std::size_t cap, const ChunkFn& on_chunk,
                                              bool loopback_http, const std::atomic<bool>* cancel) {
  // Plain http only to the loopback stand-ins of the tests; the session
  // holds every redirect to the same rule. The scheme is read as libcurl
  // reads it, in any case.
  if (!net::secure_or_loopback(url) || (!loopback_http && !is_https(url)))
    return std::unexpected(network("只允许 https 地址"));
  auto session = net::Session::create();
  if (!session) return std::unexpected(network("无法创建 HTTP 客户端"));

  std::string body;
  // Room is reserved only while the body is empty and only if the announced size fits the cap, so
  // a huge announced length cannot cause a huge allocation. Progress is reported after the bytes
  // have been kept.
  const net::Sink keep = [&](std::string_view chunk, std::optional<std::uint64_t> announced) {
    // One buffer of the final size: the package is never held twice.
    if (body.empty() && announced && *announced <= cap) body.reserve(static_cast<std::size_t>(*announced));
    body.append(chunk);
    if (on_chunk) on_chunk(chunk.size(), announced);
    return true;
  };
  const auto done = session->perform({.url = url,
                                      .limits = {.connect = limits.connect,
                                                 .total = total,
                                                 .stall = limits.stall,
                                                 .min_rate = {{limits.min_rate_bytes, limits.rate_window}}},
                                      .max_body = cap,
                                      .max_redirects = kMaxRedirects,
                                      .loopback_http = loopback_http,
                                      .cancel = cancel},
                                     keep);
  if (!done) {
    const net::NetError& e = done.error();
    switch (e.kind) {
      case net::NetErrorKind::too_large:
        // The cap is shown in whole MiB, rounded down: 1572864 bytes reads as 1 MiB.
        return std::unexpected(network("内容超过 " + std::to_string(cap / (1024 * 1024)) + " MiB，已放弃"));
      case net::NetErrorKind::stalled:
        return std::unexpected(
            network("下载停滞，超过 " + std::to_string(limits.stall.count()) + " 毫秒没有数据"));
      case net::NetErrorKind::too_slow:
        return std::unexpected(network("下载太慢，" + std::to_string(limits.rate_window.count()) +
                                       " 毫秒内收到的数据不足 " + std::to_string(limits.min_rate_bytes) +
                                       " 字节，已放弃"));
      case net::NetErrorKind::cancelled: return std::unexpected(UpdateError{ErrorKind::cancelled, "已取消下载"});
      case net::NetErrorKind::timeout: return std::unexpected(network("请求超时"));
      case net::NetErrorKind::insecure_address:
      case net::NetErrorKind::redirect_refused: return std::unexpected(network("只允许 https 地址"));
      case net::NetErrorKind::too_many_redirects: return std::unexpected(network("重定向次数过多"));
      case net::NetErrorKind::setup: return std::unexpected(network("无法创建 HTTP 客户端"));
      default: return std::unexpected(network(e.detail));
    }
  }
  if (done->status < 200 || done->status >= 300)
    return std::unexpected(network("HTTP 状态 " + std::to_string(done->status)));
  return body;
}

// Returns the reason why an update cannot be installed here, or nullopt if nothing stands in the
// way. It changes nothing on disk.
std::optional<std::string> install_blocker(const std::filesystem::path& target) {
  const std::string text = target.string();
  // /usr/bin/app belongs to the package manager and is refused, while /usr/local/bin/app goes on
  // to the permission checks.
  if (text.starts_with("/usr/") && !text.starts_with("/usr/local/"))
    return std::string("这份 Torvanel 由系统软件包管理器安装，请用它来更新");
  const auto folder = target.parent_path();
  // The folder must be writable because replace_executable creates its temporary file there and
  // renames it. A missing target is accepted, but an existing one must be writable too. A bare
  // file name has an empty parent and is refused.
  if (folder.empty() || ::access(folder.c_str(), W_OK) != 0 ||
      (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0))
    return std::string("Torvanel 所在的文件夹没有写权限，不能在这里安装更新");
  return std::nullopt;
}

// Writes a complete new file beside the target, then renames it over the target. Sharing the
// folder keeps both on one filesystem, which rename needs, and until that step a failure leaves
// the old executable as it was.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes) {
  static std::atomic<unsigned> counter{0};
  const auto folder = target.parent_path();
  // The process id separates running instances and the counter separates calls within one, giving
  // for example ".app.update-4242-0".
  const auto temp = folder / ("." + target.filename().string() + ".update-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter++));
  auto sys = [](std::string what) { return std::unexpected(what + "：" + std::strerror(errno)); };
  // O_EXCL refuses a name that already exists, a symbolic link included, so nothing else is
  // overwritten. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return sys("无法创建 " + temp.string());
  auto abandon = [&](std::string what) {
    // The message is built first, because close and unlink may overwrite errno.
    auto e = sys(std::move(what));
    ::close(fd);
    ::unlink(temp.c_str());
    return e;
  };
  // write may take only part of the data: if 4 of 10 bytes go out, the next round starts at offset
  // 4 with 6 left. An interrupted call is simply repeated.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("无法写入 " + temp.string());
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode the umask may have narrowed, then the data on disk before the rename.
  if (::fchmod(fd, 0755) != 0) return abandon("无法设置 " + temp.string() + " 的权限");
  if (::fsync(fd) != 0) return abandon("无法写入 " + temp.string());
  // Not handled through abandon, which would close the descriptor a second time; by then its
  // number could belong to another thread's file.
  if (::close(fd) != 0) {
    auto e = sys("无法写入 " + temp.string());
    ::unlink(temp.c_str());
    return e;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto e = sys("无法替换 " + target.string());
    ::unlink(temp.c_str());
    return e;
  }
  // Syncing the folder makes the rename itself durable. Errors are ignored, since the new
  // executable is already in place.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Returns only if execv fails, so the result is always an error text. The argument array points
// into argv's own strings, and argv must supply element zero itself.
std::string exec_restart(const std::filesystem::path& target, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(target.c_str(), args.data());
  return std::strerror(errno);
}

}  // namespace zq::app::updater
