/*
 * The tests call zq_media_pdf_thumb through its C interface with small PDFs built in memory, first
 * with the default helper and then with shell scripts in its place that crash, hang or answer
 * wrongly. pdf() builds the document, and thumb() reduces the answer to whether a picture came
 * back and its size. The helper setting lives outside the fixture, so it is put back before and
 * after each test.
 */
#include <zq/native/media/pdf_helper.hpp>
#include <zq/native/media/zq_media.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zq/media/image.hpp>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using zq::native::media::PdfHelper;

// A one-page PDF with a correct cross-reference table; with `text`, a line
// in Helvetica, which is not embedded: the renderer looks for a system font.
std::string pdf(const std::string& box, int rotate = 0, bool text = false) {
  const std::string content =
      std::string("0 0 1 rg 50 50 200 200 re f") + (text ? " BT /F1 24 Tf 60 300 Td (Hello) Tj ET" : "");
  // The position in this list sets the object number, index 0 being object 1, and the "n 0 R"
  // references rely on it: a new object goes at the end.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Rotate " + std::to_string(rotate) +
          " /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    // The offset is taken before the object is appended. The first is 9, the length of the header
    // line.
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // Entry 0 is the head of the free list that the format requires, so five objects give "0 6".
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (auto a : at) {
    char line[32];
    // A cross-reference entry is exactly 20 bytes, counting the space before the newline: the
    // first object gives "0000000009 00000 n ".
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
  // The size written in the returned image must agree with the size reported beside it.
  EXPECT_EQ(zq::media::header_size(Bytes(p, p + len)), (std::pair{std::uint32_t(w), std::uint32_t(h)}));
  zq_media_free(p);
  return {true, w, h};
}

class PdfThumb : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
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
    // The temporary stream closes at the end of this statement, so the file is complete before
    // qpdf reads it.
    std::ofstream(in, std::ios::binary) << pdf("0 0 595 842");
    // The quotes keep an empty user password as an argument of its own; without them qpdf would
    // take "owner" for it.
    const std::string cmd = "qpdf --encrypt '" + user + "' owner 256 -- " + in.string() + " " + out.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }
  fs::path script(const std::string& name, const std::string& body) {
    const auto p = dir_ / name;
    // The stream must be closed before the script is run: Linux refuses to execute a file that is
    // still open for writing. Using a name again replaces the earlier script.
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
    bool text;
    Thumb want;
  };
  // The longer side becomes 256 and the other keeps the ratio, rounded down: 595 * 256 / 842 =
  // 180.9 gives 180. A quarter turn swaps the sides, a half turn does not, and a box without width
  // gives no picture.
  const std::vector<Case> cases = {
      {"0 0 595 842", 0, false, {true, 180, 256}},
      {"0 0 595 842", 90, false, {true, 256, 180}},
      {"0 0 842 595", 180, false, {true, 256, 180}},
      {"0 0 0 842", 0, false, {}},
      // the sandbox refuses the font files: the page renders without them
      {"0 0 595 842", 0, true, {true, 180, 256}},
  };
  for (const auto& c : cases) {
    const Thumb t = thumb(pdf(c.box, c.rotate, c.text));
    EXPECT_EQ(t.some, c.want.some) << c.box << " " << c.rotate;
    EXPECT_EQ(t.w, c.want.w) << c.box << " " << c.rotate;
    EXPECT_EQ(t.h, c.want.h) << c.box << " " << c.rotate;
  }
  EXPECT_FALSE(thumb("this is not a PDF").some);
}

TEST_F(PdfThumb, PasswordsOnlyAUserPasswordStopsIt) {
  if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf missing";
  EXPECT_FALSE(thumb(encrypted("secret")).some);
  // With an empty user password the file opens without asking; the owner password alone does not
  // stop rendering.
  const Thumb owner_only = thumb(encrypted(""));
  EXPECT_TRUE(owner_only.some);
  EXPECT_EQ(owner_only.h, 256);
}

TEST_F(PdfThumb, AHelperThatCrashesHangsOrBabblesGivesNothingInTime) {
  const std::string doc = pdf("0 0 595 842");
  // In turn: death by a signal, no answer before the timeout, an answer cut off after four bytes,
  // and a failing exit code. With exec, sleep takes the place of the shell, so no child process is
  // left holding the pipes.
  for (const auto& body : {std::string("kill -SEGV $$"), std::string("exec sleep 30"),
                           std::string("cat >/dev/null; printf 'ZQPT'"), std::string("exit 3")}) {
    zq::native::media::set_pdf_helper(PdfHelper{script("helper", body), std::chrono::milliseconds(400)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(thumb(doc).some) << body;
    // Five seconds is far above the 400 ms timeout, to allow for a slow machine, and far below the
    // 30 s sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << body;
  }
  // Here the program cannot be started at all.
  zq::native::media::set_pdf_helper(PdfHelper{dir_ / "missing", std::chrono::milliseconds(400)});
  EXPECT_FALSE(thumb(doc).some);
}

// Width and height follow the four letters as little-endian 32-bit numbers, written in octal:
// \054\001 is 44 + 1 * 256 = 300. At three bytes a pixel, 2 x 2 needs 12 bytes but gets 6, while
// 300 x 1 gets its full 900, so only its width is wrong.
TEST_F(PdfThumb, AHelperThatSendsPixelsOfAnotherSizeGivesNothing) {
  // 2 x 1 pixels announced as 2 x 2, and 300 x 1 beyond the 256 asked for.
  for (const auto& body : {std::string("cat >/dev/null; printf 'ZQPT\\002\\0\\0\\0\\002\\0\\0\\0abcdef'"),
                           std::string("cat >/dev/null; printf 'ZQPT\\054\\001\\0\\0\\001\\0\\0\\0'; "
                                       "head -c 900 /dev/zero")}) {
    // The long timeout makes sure that the answer is refused for its content and not for being
    // late.
    zq::native::media::set_pdf_helper(PdfHelper{script("helper", body), std::chrono::milliseconds(20000)});
    EXPECT_FALSE(thumb(pdf("0 0 595 842")).some) << body;
  }
  // The counterpart: the same six bytes announced as 2 x 1 are accepted, which shows that the
  // scripts above fail by their numbers and not by their form.
  zq::native::media::set_pdf_helper(PdfHelper{
      script("helper", "cat >/dev/null; printf 'ZQPT\\002\\0\\0\\0\\001\\0\\0\\0abcdef'"),
      std::chrono::milliseconds(20000)});
  const Thumb fits = thumb(pdf("0 0 595 842"));
  EXPECT_TRUE(fits.some);
  EXPECT_EQ(fits.w, 2);
  EXPECT_EQ(fits.h, 1);
}

TEST_F(PdfThumb, TheHelperGetsNoEnvironmentAndNoStrayDescriptor) {
  ASSERT_EQ(::setenv("ZQ_PDF_PROBE", "leaked", 1), 0);
  const int stray = ::open("/dev/null", O_RDONLY);  // as another thread might, without O_CLOEXEC
  // 0 to 2 are the standard streams, which could be open in the helper anyway and would prove
  // nothing.
  ASSERT_GE(stray, 3);
  ASSERT_LT(stray, 10);  // below the descriptors the shell keeps for itself
  const std::string seen = (dir_ / "seen").string();
  // The script leaves its findings in files, because its exit code 3 makes the call return
  // nothing.
  zq::native::media::set_pdf_helper(PdfHelper{
      script("helper", "env > " + seen + ".env\nif [ -e /proc/$$/fd/" + std::to_string(stray) + " ]; then echo open > " +
                           seen + ".fd; else echo closed > " + seen + ".fd; fi\nexit 3"),
      std::chrono::milliseconds(20000)});
  EXPECT_FALSE(thumb(pdf("0 0 595 842")).some);
  ::close(stray);
  ::unsetenv("ZQ_PDF_PROBE");
  auto read = [](const std::string& p) {
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  };
  std::string env = read(seen + ".env");
  // The shell itself sets PWD; everything else would have come from us.
  std::string rest;
  std::istringstream lines(env);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("PWD=")) rest += line + "\n";
  // A file that was never written also reads as empty; the "closed" line, which the script writes
  // after env, shows that it ran.
  EXPECT_EQ(rest, "");
  EXPECT_EQ(read(seen + ".fd"), "closed\n");
}

}  // namespace
