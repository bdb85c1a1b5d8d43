// What the sync client reads from outside: the server's replies (error
// bodies, pages of items, push answers, login and registration replies,
// device and administration lists) and the address the user types. The first
// byte picks the reader; for replies the next two bytes are the status.
#include <string>
#include <vector>

#include <zq/core/sync/client.hpp>

#include "fuzz_check.hpp"

namespace zs = zq::sync;
namespace proto = zq::proto;

namespace {

// A reply that reads gives a record that writes out and reads back the
// same; an error status always gives Api with that status.
template <class T>
void reads_reply(std::uint16_t status, std::string_view body) {
  const auto result = zs::read_reply<T>(status, body);
  if (status < 200 || status > 299) {
    FUZZ_CHECK(!result.has_value());
    FUZZ_CHECK(result.error().kind == zs::SyncError::Kind::Api);
    FUZZ_CHECK(result.error().status == status);
    if (result.error().code == "http") FUZZ_CHECK(result.error().message().starts_with("服务器返回 "));
    return;
  }
  if constexpr (!std::is_void_v<T>) {
    if (result) {
      const auto again = proto::read<T>(proto::write(*result));
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(*again == *result);
    }
  }
  if (!result) FUZZ_CHECK(result.error().kind == zs::SyncError::Kind::BadReply);
}

void normalizes(std::string_view address) {
  const std::string url = zs::normalize_url(address);
  FUZZ_CHECK(url.starts_with("https://") || url.starts_with("http://"));
  FUZZ_CHECK(url == "https://" || !url.ends_with('/'));
  // Plain http is accepted for this machine only.
  const auto client = zs::Client::create(address);
  if (client && url.starts_with("http://")) {
    FUZZ_CHECK(client->base_url() == url);
  }
}

void encodes_segment(std::string_view id) {
  const auto segment = zs::path_segment(id);
  if (!segment) {
    FUZZ_CHECK(id.empty() || id == "." || id == "..");
    return;
  }
  std::string decoded;
  for (std::size_t i = 0; i < segment->size(); ++i) {
    const char c = (*segment)[i];
    FUZZ_CHECK(c != '/' && c != '?' && c != '#');
    if (c == '%') {
      FUZZ_CHECK(i + 2 < segment->size());
      decoded.push_back(static_cast<char>(std::stoi(segment->substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(c);
    }
  }
  FUZZ_CHECK(decoded == id);
}

using ReplyReader = void (*)(std::uint16_t, std::string_view);
constexpr ReplyReader kReplies[] = {
    reads_reply<void>,
    reads_reply<proto::PreloginResponse>,
    reads_reply<proto::SessionResponse>,
    reads_reply<proto::AccountBundle>,
    reads_reply<proto::PullResponse>,
    reads_reply<proto::PushResponse>,
    reads_reply<proto::MissingBlobs>,
    reads_reply<std::vector<proto::Device>>,
    reads_reply<std::vector<proto::AdminUser>>,
    reads_reply<std::vector<proto::Invite>>,
    reads_reply<proto::Invite>,
    reads_reply<proto::ServerStats>,
};
constexpr std::size_t kReaders = sizeof kReplies / sizeof kReplies[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zq::fuzz::Input in(data, size);
  const std::uint8_t pick = in.byte();
  if (pick == 0xFE) {
    const auto rest = in.rest();
    normalizes(zq::fuzz::as_text(rest.data(), rest.size()));
    return 0;
  }
  if (pick == 0xFF) {
    const auto rest = in.rest();
    encodes_segment(zq::fuzz::as_text(rest.data(), rest.size()));
    return 0;
  }
  const auto status = static_cast<std::uint16_t>(in.u64(2));
  const auto body = in.rest();
  kReplies[pick % kReaders](status, zq::fuzz::as_text(body.data(), body.size()));
  return 0;
}
