// Every record reader of the sync protocol, on bodies from the network. The
// first byte picks the record type, the rest is the body. A body that reads
// must write out as a body that reads as the same record and writes out
// unchanged, so nothing the reader lets in is lost or altered on the way out.

#include <string>
#include <vector>

#include <zq/proto/account.hpp>
#include <zq/proto/admin.hpp>
#include <zq/proto/sync.hpp>

#include "fuzz_check.hpp"

namespace proto = zq::proto;

namespace {

template <class T>
void reads_and_writes_back(std::string_view body) {
  const auto record = proto::read<T>(body);
  if (!record) return;
  const std::string written = proto::write(*record);
  const auto again = proto::read<T>(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *record);
  FUZZ_CHECK(proto::write(*again) == written);
}

using Reader = void (*)(std::string_view);

// One entry per record (and record list) the library reads.
constexpr Reader kReaders[] = {
    reads_and_writes_back<proto::PreloginRequest>,
    reads_and_writes_back<proto::PreloginResponse>,
    reads_and_writes_back<proto::DeviceInfo>,
    reads_and_writes_back<proto::RegisterRequest>,
    reads_and_writes_back<proto::LoginRequest>,
    reads_and_writes_back<proto::AccountBundle>,
    reads_and_writes_back<proto::SessionResponse>,
    reads_and_writes_back<proto::ChangePasswordRequest>,
    reads_and_writes_back<proto::DeleteAccountRequest>,
    reads_and_writes_back<proto::ErrorBody>,
    reads_and_writes_back<proto::Device>,
    reads_and_writes_back<proto::Invite>,
    reads_and_writes_back<proto::AdminUser>,
    reads_and_writes_back<proto::ServerStats>,
    reads_and_writes_back<proto::CreateInviteRequest>,
    reads_and_writes_back<proto::UpdateUserRequest>,
    reads_and_writes_back<std::vector<proto::Device>>,
    reads_and_writes_back<std::vector<proto::Invite>>,
    reads_and_writes_back<std::vector<proto::AdminUser>>,
    reads_and_writes_back<proto::PushItem>,
    reads_and_writes_back<proto::PushRequest>,
    reads_and_writes_back<proto::SyncItem>,
    reads_and_writes_back<proto::PushResult>,
    reads_and_writes_back<proto::PushResponse>,
    reads_and_writes_back<proto::PullResponse>,
    reads_and_writes_back<proto::BlobIds>,
    reads_and_writes_back<proto::MissingBlobs>,
    reads_and_writes_back<proto::ReserveRequest>,
    reads_and_writes_back<proto::Event>,
};
constexpr std::size_t kCount = sizeof(kReaders) / sizeof(kReaders[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kReaders[data[0] % kCount](zq::fuzz::as_text(data + 1, size - 1));
  return 0;
}
