#include <zq/media/module.hpp>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <zq/media/image.hpp>

#include "../src/image_ops.hpp"
#include "fixtures.hpp"

namespace zq::media {
namespace {

namespace fs = std::filesystem;

fs::path exe_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

TEST(ModuleLookup, ExecutableFolderThenBuildTreeOnly) {
  EXPECT_EQ(module_candidates("libm.so", "/opt/b/libm.so"),
            (std::vector<fs::path>{exe_dir() / "libm.so", "/opt/b/libm.so"}));
  EXPECT_EQ(module_candidates("libm.so", ""), std::vector<fs::path>{exe_dir() / "libm.so"});
  // A relative path would be looked up in the current folder.
  EXPECT_EQ(module_candidates("libm.so", "b/libm.so"), std::vector<fs::path>{exe_dir() / "libm.so"});
  EXPECT_EQ(module_candidates("libm.so", (exe_dir() / "libm.so").string()),
            std::vector<fs::path>{exe_dir() / "libm.so"});
}

struct TempFile {
  fs::path path = fs::temp_directory_path() / ("zq_media_module_" + std::to_string(::getpid()) + ".so");
  explicit TempFile(std::string_view text) { std::ofstream(path) << text; }
  ~TempFile() { fs::remove(path); }
};

TEST(ModuleOpen, FailuresSayWhy) {
  const TempFile not_elf("not a shared object");
  struct Case {
    std::string file_name, built;
    const char* entry;
    LoadError code;
    std::string names;  // in the text
  };
  const std::vector<Case> cases = {
      {"libzq_nowhere.so", "", "zq_media_image_ops", LoadError::not_found, "libzq_nowhere.so"},
      {"libzq_nowhere.so", "/nonexistent/libzq_nowhere.so", "zq_media_image_ops", LoadError::not_found,
       "libzq_nowhere.so"},
      {"libzq_nowhere.so", not_elf.path.string(), "zq_media_image_ops", LoadError::unloadable,
       not_elf.path.string()},
      {"libzq_nowhere.so", ZQ_STALE_MODULE, "zq_media_image_ops", LoadError::wrong_version, "999"},
      {"libzq_nowhere.so", ZQ_STALE_MODULE, "zq_no_such_entry", LoadError::no_entry, "zq_no_such_entry"},
      {"libzq_nowhere.so", ZQ_MEDIA_IMAGE_MODULE, "zq_media_image_ops", LoadError::wrong_version, "需要 7"},
  };
  for (const auto& c : cases) {
    const std::uint32_t want = c.built == ZQ_MEDIA_IMAGE_MODULE ? 7 : detail::kImageOpsVersion;
    auto t = open_module("图片组件", c.file_name, c.built, c.entry, want);
    ASSERT_FALSE(t) << c.built;
    EXPECT_EQ(t.error().code, c.code) << c.built << ": " << t.error().text;
    EXPECT_TRUE(t.error().text.starts_with("图片组件无法载入：")) << t.error().text;
    EXPECT_NE(t.error().text.find(c.names), std::string::npos) << t.error().text;
  }
}

TEST(ModuleOpen, TheBuiltImageModuleOpensAndIsKeptOnce) {
  auto a = open_module("图片组件", "libzq_nowhere.so", ZQ_MEDIA_IMAGE_MODULE, detail::kImageOpsEntry,
                       detail::kImageOpsVersion);
  ASSERT_TRUE(a) << a.error().text;
  auto b = open_module("图片组件", "libzq_nowhere.so", ZQ_MEDIA_IMAGE_MODULE, detail::kImageOpsEntry,
                       detail::kImageOpsVersion);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  // What image.cpp uses is the same file.
  const auto& ops = detail::image_ops();
  ASSERT_TRUE(ops) << ops.error();
  EXPECT_EQ(static_cast<const void*>(*ops), *a);
}

TEST(ModuleOpen, AFailureIsKept) {
  const Module<detail::ImageOps> m("图片组件", "libzq_nowhere.so", ZQ_STALE_MODULE, detail::kImageOpsEntry,
                                   detail::kImageOpsVersion);
  const auto& first = m.table();
  ASSERT_FALSE(first);
  EXPECT_EQ(&m.table(), &first);
  EXPECT_EQ(m.table().error(), first.error());
}

}  // namespace
}  // namespace zq::media
