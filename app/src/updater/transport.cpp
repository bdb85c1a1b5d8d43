// The updater's downloads (libcurl) and the replacement of the executable.

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <zq/app/updater.hpp>
#include <zq/quota/http.hpp>

namespace zq::app::updater {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 5;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::string body;
  std::size_t cap = 0;
  bool too_large = false;
  bool stalled = false;
  std::optional<std::uint64_t> announced;
  Clock::time_point last_data;
  std::chrono::milliseconds stall{0};
  const ChunkFn* on_chunk = nullptr;
  CURL* easy = nullptr;
  bool reserved = false;

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    if (!t->reserved) {
      t->reserved = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        t->announced = static_cast<std::uint64_t>(length);
        // One buffer of the final size: the package is never held twice.
        if (t->announced <= t->cap) t->body.reserve(static_cast<std::size_t>(length));
      }
    }
    if (t->body.size() + n > t->cap) {
      t->too_large = true;
      return 0;
    }
    t->body.append(data, n);
    t->last_data = Clock::now();
    if (*t->on_chunk) (*t->on_chunk)(n, t->announced);
    return n;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    if (Clock::now() - t->last_data > t->stall) {
      t->stalled = true;
      return 1;
    }
    return 0;
  }
};

UpdateError network(std::string text) { return UpdateError{ErrorKind::network, std::move(text)}; }

}  // namespace

std::expected<std::string, UpdateError> fetch(const std::string& first_url, std::chrono::milliseconds total,
                                              const Limits& limits, std::size_t cap, const ChunkFn& on_chunk,
                                              bool loopback_http) {
  global_init();
  std::string url = first_url;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    // Plain http only to the loopback stand-ins of the tests; the same rule
    // for every redirect.
    if (!url.starts_with("https://") && !(loopback_http && quota::http::allowed_url(url)))
      return std::unexpected(network("只允许 https 地址"));
    CURL* easy = curl_easy_init();
    if (!easy) return std::unexpected(network("无法创建 HTTP 客户端"));
    Transfer t;
    t.cap = cap;
    t.stall = limits.stall;
    t.on_chunk = &on_chunk;
    t.easy = easy;
    t.last_data = Clock::now();
    char error_text[CURL_ERROR_SIZE] = {};
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1") == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(quota::http::kUserAgent).c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count())) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap)) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
    if (!ok) {
      curl_easy_cleanup(easy);
      return std::unexpected(network("无法创建 HTTP 客户端"));
    }
    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    std::string next;
    if (code == CURLE_OK && status >= 300 && status < 400 &&
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      next = location;
    curl_easy_cleanup(easy);

    if (t.too_large || code == CURLE_FILESIZE_EXCEEDED)
      return std::unexpected(network("内容超过 " + std::to_string(cap / (1024 * 1024)) + " MiB，已放弃"));
    if (t.stalled) return std::unexpected(network("下载停滞，超过 " + std::to_string(limits.stall.count()) + " 毫秒没有数据"));
    if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(network("请求超时"));
    if (code != CURLE_OK) return std::unexpected(network(error_text[0] ? error_text : curl_easy_strerror(code)));
    if (!next.empty()) {
      url = std::move(next);
      continue;
    }
    if (status < 200 || status >= 300) return std::unexpected(network("HTTP 状态 " + std::to_string(status)));
    return std::move(t.body);
  }
  return std::unexpected(network("重定向次数过多"));
}

std::optional<std::string> install_blocker(const std::filesystem::path& target) {
  const std::string text = target.string();
  if (text.starts_with("/usr/") && !text.starts_with("/usr/local/"))
    return std::string("这份 Torvanel 由系统软件包管理器安装，请用它来更新");
  const auto folder = target.parent_path();
  if (folder.empty() || ::access(folder.c_str(), W_OK) != 0 ||
      (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0))
    return std::string("Torvanel 所在的文件夹没有写权限，不能在这里安装更新");
  return std::nullopt;
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes) {
  static std::atomic<unsigned> counter{0};
  const auto folder = target.parent_path();
  const auto temp = folder / ("." + target.filename().string() + ".update-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter++));
  auto sys = [](std::string what) { return std::unexpected(what + "：" + std::strerror(errno)); };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return sys("无法创建 " + temp.string());
  auto abandon = [&](std::string what) {
    auto e = sys(std::move(what));
    ::close(fd);
    ::unlink(temp.c_str());
    return e;
  };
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
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::string exec_restart(const std::filesystem::path& target, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(target.c_str(), args.data());
  return std::strerror(errno);
}

}  // namespace zq::app::updater
