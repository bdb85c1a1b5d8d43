#include <zq/media/sniff.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::media {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> ftyp(std::string_view brand) {
  std::string s("\0\0\0\x18" "ftyp", 8);
  s += brand;
  s += std::string("\0\0\0\0mif1heic", 12);
  return bytes(s);
}

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kZip("PK\x03\x04\x14\0\0\0", 8);

TEST(Sniff, TypesByNameAndContent) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> head;
    std::string mime;
    FileKind kind;
  };
  const std::vector<Case> cases = {
      {"photo.JPG", bytes("\xFF\xD8\xFF\xE0xxxx"), "image/jpeg", FileKind::web_image},
      {"x.png", bytes(kPng), "image/png", FileKind::web_image},
      {"scan.tif", bytes(std::string("II*\0\x08\0\0\0", 8)), "image/tiff", FileKind::image},
      {"scan.tif", bytes(std::string("MM\0*\0\0\0\x08", 8)), "image/tiff", FileKind::image},
      {"a.webp", bytes(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp", FileKind::web_image},
      {"a.gif", bytes("GIF89a\x01\0"), "image/gif", FileKind::web_image},
      {"a.bmp", bytes(std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18)), "image/bmp", FileKind::web_image},
      {"p.heic", ftyp("heic"), "image/heic", FileKind::heic},
      {"p.heic", ftyp("heix"), "image/heic", FileKind::heic},
      {"live.heic", ftyp("hevc"), "image/heic-sequence", FileKind::heic},
      {"p.heif", ftyp("mif1"), "image/heif", FileKind::heic},
      {"p.heif", ftyp("msf1"), "image/heif-sequence", FileKind::heic},
      {"doc.pdf", bytes("%PDF-1.7\n"), "application/pdf", FileKind::pdf},
      {"report.docx", bytes(kZip),
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", FileKind::other},
      {"archive.zip", bytes(kZip), "application/zip", FileKind::other},
      {"talk.key", bytes(kZip), "application/vnd.apple.keynote", FileKind::other},
      {"a.gz", bytes(std::string("\x1F\x8B\x08\0", 4)), "application/gzip", FileKind::other},
      {"notes.md", bytes("# 标题\n"), "text/markdown", FileKind::text},
      {"data.json", bytes("{}"), "application/json", FileKind::text},
      {"page.htm", bytes("<html></html>"), "text/html", FileKind::text},
      {"feed.xml", bytes("<?xml version=\"1.0\"?>"), "application/xml", FileKind::text},
      {"t.csv", bytes("a,b"), "text/csv", FileKind::text},
      {".env", bytes("A=1\n"), "text/plain", FileKind::text},
      {"id_ed25519.pub", bytes("ssh-ed25519 AAAA x\n"), "text/plain", FileKind::text},
      {"server.key", bytes("-----BEGIN PRIVATE KEY-----\n"), "text/plain", FileKind::text},
      {"server.key", bytes(std::string("\x01\x02\0\x03", 4)), "application/vnd.apple.keynote", FileKind::other},
      {"legacy.doc", bytes(std::string("\xD0\xCF\x11\xE0\0", 5)), "application/msword", FileKind::other},
      {"Makefile", bytes("all:\n\tcc x.c\n"), "text/plain", FileKind::text},
      {"script.py", bytes("print(1)\n"), "application/octet-stream", FileKind::other},
      {"notes.answer", bytes("forty-two\n"), "text/plain", FileKind::text},
      {"a.txt", {}, "text/plain", FileKind::text},
      {"a.bin", {}, "application/octet-stream", FileKind::other},
      {"README", {}, "application/octet-stream", FileKind::other},
      {"README", bytes(std::string("a\0b", 3)), "application/octet-stream", FileKind::other},
      // A text format never comes from the signatures: HTML named .bin is not text/html.
      {"page.bin", bytes("<html></html>"), "application/octet-stream", FileKind::other},
  };
  for (const auto& c : cases) {
    auto [mime, kind] = sniff(c.name, c.head);
    EXPECT_EQ(mime, c.mime) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST(Sniff, TextLikeAllowsOnlyACharacterCutAtTheEnd) {
  const std::string ni = "\xE4\xBD\xA0";  // 你
  EXPECT_TRUE(text_like(bytes("abc" + ni)));
  EXPECT_TRUE(text_like(bytes("abc" + ni.substr(0, 1))));
  EXPECT_TRUE(text_like(bytes("abc" + ni.substr(0, 2))));
  EXPECT_TRUE(text_like(bytes("abc\xF0\x9F\x98")));  // 3 bytes of a 4-byte character
  EXPECT_FALSE(text_like(bytes("abc" + ni.substr(0, 2) + "d")));
  EXPECT_FALSE(text_like(bytes("\xC0\xAF")));  // overlong
  EXPECT_FALSE(text_like(bytes(std::string("ab\0", 3))));
  EXPECT_FALSE(text_like(bytes("\xFF")));
}

}  // namespace
}  // namespace zq::media
