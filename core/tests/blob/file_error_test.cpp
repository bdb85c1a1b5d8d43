// Display texts of the file store's errors and the errors they carry.

#include <gtest/gtest.h>

#include <zq/core/file_error.hpp>

namespace zq::files {
namespace {

// The message is what a Vault error must show as its own text, while the code takes no part in the
// text and serves to prove that the carried object survives intact.
struct FakeVaultError {
  int code;
  std::string message() const { return "保险库已锁定"; }
};

TEST(FileErrorText, EveryKindHasItsText) {
  const struct {
    FileError err;
    FileError::Kind kind;
    // A string, not a literal, because the Io text is joined at run time: the system's wording for
    // a full disk differs between platforms.
    std::string text;
  } cases[] = {
      {FileError::TooLarge(), FileError::Kind::TooLarge, "文件超过 200 MB 上限"},
      {FileError::NotLocal(), FileError::Kind::NotLocal, "文件内容还没有下载到本机"},
      {FileError::Integrity(), FileError::Kind::Integrity, "文件内容校验失败，可能已损坏"},
      {FileError::Cancelled(), FileError::Kind::Cancelled, "已取消"},
      {FileError::Io(std::make_error_code(std::errc::no_space_on_device)), FileError::Kind::Io,
       "读写文件失败：" + std::make_error_code(std::errc::no_space_on_device).message()},
      {FileError::Crypto(crypto::CryptoError::Decrypt), FileError::Kind::Crypto, "解密失败"},
      {FileError::Vault(FakeVaultError{7}), FileError::Kind::Vault, "保险库已锁定"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.kind, c.kind);
    EXPECT_EQ(c.err.message(), c.text);
  }
}

TEST(FileErrorText, CarriedErrorCanBeReadBack) {
  const FileError e = FileError::Vault(FakeVaultError{7});
  ASSERT_NE(e.cause_as<FakeVaultError>(), nullptr);
  EXPECT_EQ(e.cause_as<FakeVaultError>()->code, 7);
  // The lookup goes by the carried type. Asking for int gives null, even though the cause holds an
  // int, so callers must test the pointer before using it.
  EXPECT_EQ(e.cause_as<int>(), nullptr);
}

}  // namespace
}  // namespace zq::files
