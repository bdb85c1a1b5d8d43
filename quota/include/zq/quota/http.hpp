#pragma once
// The blocking HTTP client of one probe (libcurl): one connection cache, one
// deadline for the whole probe, GET only, no redirects followed, bodies capped
// at 1 MiB, errors turned into `network` texts without URLs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <zq/quota/error.hpp>

namespace zq::quota::http {

inline constexpr std::string_view kUserAgent = "Torvanel/0.5.0";
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
inline constexpr std::string_view kTimedOut = "请求超时";
inline constexpr std::string_view kBodyTooLarge = "回复超过 1 MiB，已放弃";

// The time limits of one probe; tests shorten them.
struct Limits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds request{20'000};
  std::chrono::milliseconds probe{30'000};
};

struct ClientSettings {
  Limits limits;
  // Test only: one more trusted root (PEM file) beside the system's roots.
  std::optional<std::filesystem::path> extra_root;
};

struct Header {
  std::string_view name;
  std::string_view value;
};

// The record of one exchange, for diagnosis. Never holds request headers.
struct Trace {
  std::string url;  // cut before the first "?"
  nlohmann::json body;  // the redacted reply
  std::uint64_t elapsed_ms = 0;
  std::uint16_t status = 0;
};

struct Reply {
  std::uint16_t status = 0;
  std::string text;

  // 2xx: the body as JSON (`decoding` "不是 JSON：…" otherwise); 401/403:
  // `rejected` with `refusal`; anything else: `upstream` with the status and
  // the redacted message found in the body.
  ProbeResult<nlohmann::json> json(std::string_view refusal) &&;
};

// True for https:// URLs and for http:// ones whose host is 127.0.0.1, [::1]
// or localhost: plain http never leaves the machine.
bool allowed_url(std::string_view url) noexcept;

class Http {
 public:
  // Fails with `network` when the client cannot be built.
  static ProbeResult<Http> create(bool trace, const ClientSettings& settings = {});

  Http(Http&&) noexcept;
  Http& operator=(Http&&) noexcept;
  ~Http();

  // One GET with "Accept: application/json", the User-Agent and `headers`, in
  // this order. The status is not judged here.
  ProbeResult<Reply> get(std::string_view url, std::span<const Header> headers = {});

  // The traces collected so far (empty when tracing is off).
  std::vector<Trace> take_traces();

 private:
  struct State;
  explicit Http(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zq::quota::http
