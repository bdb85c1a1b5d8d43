// Exporting a part to a plain file chosen by the user.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

#include <zq/core/blob.hpp>

#include "blob_fixture.hpp"

namespace zq::files::test {
namespace {

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    data = pattern(4 * 1024 * 1024 + 777, 4);
    auto e = encrypt_stream(tmp.path() / "blobs", item, key, data);
    ASSERT_TRUE(e);
    handle = handle_for(item, key, *e);
    fs::create_directories(out());
  }
  fs::path out() const { return tmp.path() / "out"; }
  // Names left in the destination folder besides `keep`.
  std::vector<std::string> leftovers(const std::string& keep) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out())) {
      if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    }
    return names;
  }

  TempDir tmp;
  std::string item = "0190a5c4-0000-7000-8000-0000000000e1";
  crypto::Key32 key = new_key();
  std::vector<std::uint8_t> data;
  FileHandle handle;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(Export, WritesVerifiedCopy) {
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"new file", "报告.pdf"},
      {"not UTF-8", "bad\xff.bin"},
      {"longest possible name", std::string(255, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dest = out() / c.name;
    ASSERT_TRUE(export_file(tmp.path() / "blobs", handle, dest));
    EXPECT_EQ(read_bytes(dest), data);
    EXPECT_EQ(leftovers(c.name).size(), 0u) << "temporary file left behind";
    fs::remove(dest);
  }
}

TEST_F(Export, CopyGetsTheModeOfANewFileOrKeepsTheReplacedOnesReadWriteBits) {
  // A new copy is an ordinary file of the user's: 0666 less the umask. One
  // that replaces a file keeps that file's read and write bits (a private
  // file stays private) but never its execute or set-id bits.
  const struct {
    mode_t umask;
    std::optional<mode_t> existing;
    mode_t expected;
  } cases[] = {
      {022, std::nullopt, 0644},
      {002, std::nullopt, 0664},
      {022, 0644, 0644},
      {022, 0600, 0600},
      {077, 0644, 0644},
      {022, 04777, 0666},
      {022, 02750, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask << " existing "
                                      << (c.existing ? *c.existing : 0));
    const fs::path dest = out() / "a.bin";
    fs::remove(dest);
    if (c.existing) {
      write_bytes(dest, pattern(10, 8));
      ASSERT_EQ(::chmod(dest.c_str(), *c.existing), 0);
    }
    const mode_t saved = ::umask(c.umask);
    auto r = export_file(tmp.path() / "blobs", handle, dest);
    ::umask(saved);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(mode_of(dest), c.expected);
  }
}

TEST_F(Export, ReplacesAnExistingFile) {
  const fs::path dest = out() / "a.bin";
  write_bytes(dest, pattern(10, 8));
  ASSERT_TRUE(export_file(tmp.path() / "blobs", handle, dest));
  EXPECT_EQ(read_bytes(dest), data);
}

TEST_F(Export, FailureLeavesDestinationAndNoTemporaryFile) {
  const fs::path dest = out() / "a.bin";
  write_bytes(dest, pattern(10, 8));
  handle.sha256 = std::string(64, 'f');
  auto r = export_file(tmp.path() / "blobs", handle, dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileError::Kind::Integrity);
  EXPECT_EQ(read_bytes(dest), pattern(10, 8));
  EXPECT_TRUE(leftovers("a.bin").empty());
}

TEST_F(Export, MissingDestinationFolderIsIo) {
  auto r = export_file(tmp.path() / "blobs", handle, tmp.path() / "nowhere" / "a.bin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileError::Kind::Io);
  EXPECT_TRUE(r.error().message().starts_with("读写文件失败："));
}

TEST_F(Export, TemporaryNamesAreUnpredictable) {
  // Two exports to the same name never use the same temporary file: watch
  // the folder through a symlink planted at the name a fixed scheme would use.
  const fs::path dest = out() / "x.bin";
  const fs::path victim = tmp.path() / "victim";
  write_bytes(victim, pattern(3, 5));
  fs::create_symlink(victim, out() / ".x.bin.zq-export");
  ASSERT_TRUE(export_file(tmp.path() / "blobs", handle, dest));
  EXPECT_EQ(read_bytes(victim), pattern(3, 5)) << "a planted link was followed";
  EXPECT_EQ(read_bytes(dest), data);
}

}  // namespace
}  // namespace zq::files::test
