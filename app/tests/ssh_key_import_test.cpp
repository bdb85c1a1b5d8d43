// Two imports of one SSH key racing each other, in-process: the duplicate
// check and the insert must not let both through.

#include <future>
#include <memory>

#include <zq/ssh/key.hpp>

#include "items_fixture.hpp"

namespace zq::app::test {
namespace {

struct SshKeyImport : ::testing::Test, ItemsFixture {
  void SetUp() override { f.create_vault(); }

  // Dispatches without waiting; the answer arrives on the runtime.
  std::future<Answer> start(const std::string& name, const Json& args) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto answer = p->get_future();
    CommandRequest req{name, args, {}, [p](Answer a) { p->set_value(std::move(a)); }};
    EXPECT_TRUE(d.dispatch_command(std::move(req)));
    return answer;
  }

  std::size_t live_keys() { return vault().list(vault::ItemType::SshKey)->size(); }
};

TEST_F(SshKeyImport, TwoAtOnceStoreOneAndTheOtherIsTheDuplicate) {
  auto key = ssh::generate_ed25519("race@test");
  ASSERT_TRUE(key);
  auto pem = ssh::to_openssh(*key);
  ASSERT_TRUE(pem);
  const Json args = {{"pem", std::string(pem->view())}, {"name", "race"}};

  // Each round both imports are in flight before either answers; a deleted
  // copy (in the trash) does not count, so every round starts afresh.
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    std::future<Answer> answers[] = {start("ssh_import", args), start("ssh_import", args)};
    int stored = 0;
    std::string id;
    for (auto& a : answers) {
      Answer got = a.get();
      Json body = Json::parse(got.json);
      if (got.kind == Answer::Kind::json) {
        ++stored;
        id = body["id"];
      } else {
        EXPECT_EQ(body, Json({{"code", "conflict"}, {"message", "这把私钥已经保存为「race」"}}));
      }
    }
    ASSERT_EQ(stored, 1);
    ASSERT_EQ(live_keys(), 1u);
    ASSERT_TRUE(call("delete_item", {{"id", id}}).ok);
  }
}

}  // namespace
}  // namespace zq::app::test
