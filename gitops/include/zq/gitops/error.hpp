#pragma once
// The error of one git run.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zq::gitops {

struct GitError {
  enum class Kind : std::uint8_t {
    NotFound,  // no usable git executable was found
    Timeout,   // the run reached its time limit, in `limit`, and was killed
    Failed,    // git ended unsuccessfully: its error output and exit code
    Io,        // the child could not be started or awaited: `io`
    Refused,   // the repository's own config sets `key`, which cannot be overridden safely
  };

  Kind kind = Kind::Failed;
  std::chrono::seconds limit{0};  // Timeout
  std::string stderr_text;        // Failed
  std::optional<std::int32_t> code;  // Failed: absent when a signal ended git
  std::error_code io;             // Io
  std::string key;                // Refused

  static GitError NotFound() { return GitError{Kind::NotFound}; }
  static GitError Timeout(std::chrono::seconds limit) {
    GitError e{Kind::Timeout};
    e.limit = limit;
    return e;
  }
  static GitError Failed(std::string stderr_text, std::optional<std::int32_t> code) {
    GitError e{Kind::Failed};
    e.stderr_text = std::move(stderr_text);
    e.code = code;
    return e;
  }
  static GitError Io(std::error_code ec) {
    GitError e{Kind::Io};
    e.io = ec;
    return e;
  }

  static GitError Refused(std::string key) {
    GitError e{Kind::Refused};
    e.key = std::move(key);
    return e;
  }

  // The Chinese text shown to the user: "没有找到 git，…", "超过 60 秒没有完成，
  // 已终止", the summary of the error output, or the system's I/O text.
  std::string message() const;
};

// The short message of a failed run: at most two "fatal:"/"error:"/"ERROR:"
// lines (else the last two lines) joined by a space, cut to 300 characters,
// with the credentials of any address in it removed; "git 执行失败（退出码 N）"
// when the error output has no text.
std::string summarize(std::string_view stderr_text, std::optional<std::int32_t> code);

}  // namespace zq::gitops
