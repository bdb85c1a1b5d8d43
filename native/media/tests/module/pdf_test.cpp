#include <zq/native/media/pdf_helper.hpp>
#include <zq/native/media/zq_media.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <zq/media/image.hpp>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using zq::native::media::PdfHelper;

// A one-page PDF with a correct cross-reference table.
std::string pdf(const std::string& box, int rotate = 0) {
  const std::string content = "0 0 1 rg 50 50 200 200 re f";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Rotate " + std::to_string(rotate) + " /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (auto a : at) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

struct Thumb {
  bool some = false;
  std::int64_t w = 0, h = 0;
};

Thumb thumb(const std::string& bytes) {
  std::int64_t len = 0, w = 0, h = 0;
  std::uint8_t* p = zq_media_pdf_thumb(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       static_cast<std::int64_t>(bytes.size()), 256, &len, &w, &h);
  if (p == nullptr) return {};
  EXPECT_EQ(zq::media::header_size(Bytes(p, p + len)), (std::pair{std::uint32_t(w), std::uint32_t(h)}));
  zq_media_free(p);
  return {true, w, h};
}

class PdfThumb : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zq-pdf-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    zq::native::media::set_pdf_helper({});
  }
  void TearDown() override {
    zq::native::media::set_pdf_helper({});
    fs::remove_all(dir_);
  }
  std::string encrypted(const std::string& user) {
    const auto in = dir_ / "in.pdf", out = dir_ / "out.pdf";
    std::ofstream(in, std::ios::binary) << pdf("0 0 595 842");
    const std::string cmd = "qpdf --encrypt '" + user + "' owner 256 -- " + in.string() + " " + out.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }
  fs::path script(const std::string& name, const std::string& body) {
    const auto p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
  fs::path dir_;
};

TEST_F(PdfThumb, PagesAndBoxes) {
  struct Case {
    std::string box;
    int rotate;
    Thumb want;
  };
  const std::vector<Case> cases = {
      {"0 0 595 842", 0, {true, 180, 256}},
      {"0 0 595 842", 90, {true, 256, 180}},
      {"0 0 842 595", 180, {true, 256, 180}},
      {"0 0 0 842", 0, {}},
  };
  for (const auto& c : cases) {
    const Thumb t = thumb(pdf(c.box, c.rotate));
    EXPECT_EQ(t.some, c.want.some) << c.box << " " << c.rotate;
    EXPECT_EQ(t.w, c.want.w) << c.box << " " << c.rotate;
    EXPECT_EQ(t.h, c.want.h) << c.box << " " << c.rotate;
  }
  EXPECT_FALSE(thumb("this is not a PDF").some);
}

TEST_F(PdfThumb, PasswordsOnlyAUserPasswordStopsIt) {
  if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf missing";
  EXPECT_FALSE(thumb(encrypted("secret")).some);
  const Thumb owner_only = thumb(encrypted(""));
  EXPECT_TRUE(owner_only.some);
  EXPECT_EQ(owner_only.h, 256);
}

TEST_F(PdfThumb, AHelperThatCrashesHangsOrBabblesGivesNothingInTime) {
  const std::string doc = pdf("0 0 595 842");
  for (const auto& body : {std::string("kill -SEGV $$"), std::string("exec sleep 30"),
                           std::string("cat >/dev/null; printf 'ZQPT'"), std::string("exit 3")}) {
    zq::native::media::set_pdf_helper(PdfHelper{script("helper", body), std::chrono::milliseconds(400)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(thumb(doc).some) << body;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << body;
  }
  zq::native::media::set_pdf_helper(PdfHelper{dir_ / "missing", std::chrono::milliseconds(400)});
  EXPECT_FALSE(thumb(doc).some);
}

}  // namespace
