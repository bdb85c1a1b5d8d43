// HTTPS credentials through the one-shot helper, against a loopback server of
// ours that serves a bare repository behind Basic authentication.

#include <zq/gitops/ops.hpp>
#include <zq/gitops/url.hpp>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace zq::gitops::ops {
namespace {
using namespace testing;
namespace fs = std::filesystem;

constexpr const char* kToken = "ghp_0123456789abcdefTOKEN";

class HttpsCredential : public ::testing::Test {
 protected:
  void SetUp() override {
    remote_ = make_remote(dir_.path());
    sh("git -C " + q(remote_.bare) + " update-server-info");
    server_ = std::make_unique<Server>(
        std::vector<std::string>{"/usr/bin/python3", std::string(ZQ_FIXTURES_DIR) + "/git_http_server.py",
                                 dir_.path().string(), "x-access-token", kToken},
        dir_ / "server.log");
    ASSERT_TRUE(server_->started());
    port_ = server_->read_line();
    ASSERT_FALSE(port_.empty()) << read_file(dir_ / "server.log");
    url_ = "http://127.0.0.1:" + port_ + "/origin.git";
    // A helper the user configured answers wrongly; the one-shot helper must win.
    sh("git config --global credential.helper '!f() { echo username=wrong; echo password=wrong; }; f'");
  }
  void TearDown() override { sh("git config --global --unset credential.helper"); }

  TempDir dir_;
  Remote remote_;
  std::unique_ptr<Server> server_;
  std::string port_;
  std::string url_;
};

TEST_F(HttpsCredential, CloneWorksWithTheOneShotCredentialOnly) {
  const auto scope = url::credential_scope(url_);
  ASSERT_EQ(scope, "http://127.0.0.1:" + port_);
  const Credential good{*scope, "x-access-token", core::SecretBytes::from_string(kToken)};
  const Credential bad{*scope, "x-access-token", core::SecretBytes::from_string("not-the-token")};

  EXPECT_EQ(clone_impl(url_, dir_ / "with", Auth{&good, false}), Outcome::cloned());
  EXPECT_TRUE(fs::exists(dir_ / "with" / "README"));

  for (const auto& [name, auth] : {std::pair{"none", Auth{}}, std::pair{"wrong", Auth{&bad, false}}}) {
    const Outcome o = clone_impl(url_, dir_ / name, auth);
    EXPECT_EQ(o.kind, Outcome::Kind::failed) << name;
    EXPECT_TRUE(o.message.starts_with("fatal:")) << o.message;
  }

  // A token in the address reaches git unchanged but never the message.
  const std::string in_url = "http://x-access-token:" + std::string(kToken) + "@127.0.0.1:" + port_ + "/origin.git";
  EXPECT_EQ(clone_impl(in_url, dir_ / "in-url", Auth{}), Outcome::cloned());
  const Outcome refused = clone_impl("http://x-access-token:WRONG-TOKEN@127.0.0.1:" + port_ + "/origin.git",
                                     dir_ / "refused", Auth{});
  EXPECT_EQ(refused.kind, Outcome::Kind::failed);
  EXPECT_EQ(refused.message.find("WRONG-TOKEN"), std::string::npos) << refused.message;
}

TEST_F(HttpsCredential, FetchAndPullUseTheCredentialToo) {
  const Credential good{*url::credential_scope(url_), "x-access-token", core::SecretBytes::from_string(kToken)};
  ASSERT_EQ(clone_impl(url_, dir_ / "work", Auth{&good, false}), Outcome::cloned());
  commit(remote_.work, "next", "2\n");
  sh("git -C " + q(remote_.work) + " push -q origin main && git -C " + q(remote_.bare) + " update-server-info");
  EXPECT_EQ(fetch(dir_ / "work", Auth{}).kind, Outcome::Kind::failed);
  EXPECT_EQ(fetch(dir_ / "work", Auth{&good, false}), Outcome::fetched());
  EXPECT_EQ(pull(dir_ / "work", Auth{&good, false}), Outcome::updated(1));
}

}  // namespace
}  // namespace zq::gitops::ops
