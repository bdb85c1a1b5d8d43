// Reading and replacing tracked secret files inside a work tree.
//
// safe_target checks the relative path (and looks for links on the way);
// read_disk and write_disk then walk the same components again with openat
// and O_NOFOLLOW from the work tree's folder, so a folder swapped for a link
// after the check makes the call fail instead of reaching outside.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <zq/app/secrets.hpp>
#include <zq/gitops/url.hpp>

namespace zq::app::secrets {

namespace {

std::mutex g_hook_mutex;
std::function<void()> g_before_walk;

void before_walk() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_before_walk;
  }
  if (hook) hook();
}

std::string sys(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens the folder that holds the target, component by component, never
// through a link. `create`: missing folders are made with mkdirat. errno is
// set on failure; ENOENT means a folder is missing (and create is false).
Fd open_parent(const Target& t, bool create) {
  Fd dir(::open(t.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Fd();
  for (std::size_t i = 0; i + 1 < t.segments.size(); ++i) {
    const char* seg = t.segments[i].c_str();
    int fd = ::openat(dir.get(), seg, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), seg, 0777) != 0 && errno != EEXIST) return Fd();
      fd = ::openat(dir.get(), seg, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return Fd();
    dir = Fd(fd);
  }
  return dir;
}

}  // namespace

namespace testing {
void set_before_walk(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_before_walk = std::move(hook);
}
}  // namespace testing

fs::path Target::full() const {
  fs::path p = root;
  for (const auto& s : segments) p /= s;
  return p;
}

std::expected<Target, std::string> safe_target(const fs::path& root, const std::string& rel) {
  const std::string unsafe = "路径不安全：" + rel;
  if (rel.empty() || rel.front() == '/' || rel.find_first_of(std::string_view(":\\\0", 3)) != std::string::npos)
    return std::unexpected(unsafe);
  Target t{root, {}};
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rel.find('/', start);
    t.segments.push_back(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  fs::path built = root;
  for (const auto& seg : t.segments) {
    // ".git" would let a synced record rewrite the repository's own
    // configuration (git reports .git/config as ignored under "*").
    if (seg.empty() || seg == "." || seg == ".." || gitops::url::names_git_dir(seg)) return std::unexpected(unsafe);
    built /= seg;
    struct stat st{};
    if (::lstat(built.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return std::unexpected("路径经过符号链接，不处理：" + rel);
  }
  struct stat st{};
  if (::lstat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::unexpected("目标是一个目录：" + rel);
  return t;
}

std::expected<std::optional<Disk>, std::string> read_disk(const Target& t) {
  before_walk();
  Fd dir = open_parent(t, false);
  if (!dir) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected("读取失败：" + sys(errno));
  }
  // Non-blocking so that a FIFO planted at the path cannot hold the pass.
  Fd fd(::openat(dir.get(), t.segments.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected("读取失败：" + sys(errno));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected("读取失败：" + sys(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected("目标是一个目录：" + t.full().string());
  if (!S_ISREG(st.st_mode)) return std::unexpected("读取失败：" + sys(EINVAL));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxBytes) return std::unexpected(std::string("文件超过 256 KB"));
  Disk d;
  d.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < d.bytes.size()) {
    const ssize_t n = ::read(fd.get(), d.bytes.data() + done, d.bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("读取失败：" + sys(errno));
    }
    if (n == 0) break;  // shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  d.bytes.resize(done);
  d.sha256 = sha256_hex(d.bytes);
  d.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
  d.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return d;
}

std::expected<void, std::string> write_disk(const Target& t, std::span<const std::uint8_t> bytes,
                                            std::optional<std::uint32_t> mode) {
  if (t.segments.empty()) return std::unexpected(std::string("没有上级目录"));
  before_walk();
  Fd dir = open_parent(t, true);
  if (!dir) return std::unexpected("创建目录失败：" + sys(errno));
  const std::string& name = t.segments.back();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000;
  const std::string tmp = "." + name + ".zq-" + std::to_string(::getpid()) + "-" + std::to_string(nanos) + ".tmp";
  std::uint32_t perm = mode ? (*mode & 0600) : 0600;
  if (perm == 0) perm = 0600;

  Fd fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected("写入失败：" + sys(errno));
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    return std::unexpected("写入失败：" + sys(err));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), perm) != 0) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace zq::app::secrets
