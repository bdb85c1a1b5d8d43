// The URL parser against fixed cases and against Node's built-in URL (a
// browser-grade implementation of the same Standard) on a generated set.
#include <zq/core/url.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zq::core::url {
namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: does not parse
};

TEST(Url, SerialisesAsTheStandardSays) {
  const Case cases[] = {
      {"https://Example.COM", "https://example.com/"},
      {"https://example.com:443/a", "https://example.com/a"},
      {"http://example.com:80", "http://example.com/"},
      {"http://example.com:0080/", "http://example.com/"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"https://@example.com/", "https://example.com/"},
      {"https://:@example.com/", "https://example.com/"},
      {"https://user:pw@host/", "https://user:pw@host/"},
      {"https://mailto:someone@example.com", "https://mailto:someone@example.com/"},
      {"https://a b@host/", "https://a%20b@host/"},
      {"https://www.bücher.de/ä?q=ä#ä", "https://www.xn--bcher-kva.de/%C3%A4?q=%C3%A4#%C3%A4"},
      {"https://faß.de/", "https://xn--fa-hia.de/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://1.2.3/", "http://1.2.0.3/"},
      {"http://999.1.1.1/", nullptr},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[::1/", nullptr},
      {"https://a/b/./c/../d/%2e%2E/e", "https://a/b/e"},
      {"https:\\\\a\\b\\c", "https://a/b/c"},
      {"  https://a/\t\nb  ", "https://a/b"},
      {"https://a/q?a='b' c#d e", "https://a/q?a=%27b%27%20c#d%20e"},
      {"https://", nullptr},
      {"https://host:65536/", nullptr},
      {"https://host:x/", nullptr},
      {"https://exa mple.com/", nullptr},
      {"https://a%2Fb/", nullptr},
      {"example.com", nullptr},
      {"https://example.com?u=https://x", "https://example.com/?u=https://x"},
      {"ftp://files.example.com/pub", "ftp://files.example.com/pub"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file://localhost/C|/x", "file:///C:/x"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"foo://Host/A%41", "foo://Host/A%41"},
      {"foo:/.//x", "foo:/.//x"},
      {"javascript:alert(1)", "javascript:alert(1)"},
  };
  for (const auto& c : cases) {
    auto u = parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(u.has_value()) << c.input << " -> " << u->href();
    } else {
      ASSERT_TRUE(u.has_value()) << c.input;
      EXPECT_EQ(u->href(), c.href) << c.input;
    }
  }
  auto creds = parse("https://u:p@h/");
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->username, "u");
  EXPECT_EQ(creds->password, "p");
  EXPECT_EQ(creds->host, "h");
}

// Inputs built from pieces that exercise each step of the parser, and a few
// thousand random picks of them.
std::vector<std::string> generated_inputs() {
  const std::vector<std::string> schemes = {"http", "HTTPS", "ftp", "ws", "file", "foo", "mailto", "", "h"};
  const std::vector<std::string> seps = {"://", ":", ":/", ":///", ":\\\\", "://\t"};
  const std::vector<std::string> users = {"", "u@", "u:p@", "@", ":@", "a b@", "a@b@", "%40:x@"};
  const std::vector<std::string> hosts = {
      "example.com", "EXAMPLE.com.", "xn--nxasmq6b", "bücher.de", "例子.测试", "192.168.0.1", "0x7f.1", "1.2.3",
      "999.1.1.1", "[::1]", "[1:0:0:0:0:0:0:1]", "[::ffff:1.2.3.4]", "[1::2::3]", "a%41b", "a%20b", "", "faß.de",
      "xn--a", "a..b", "-x-.com", "www.Ｅｘａｍｐｌｅ.com", "0", "09.1", "a.0x", "ab<c", "１２７.0.0.1"};
  const std::vector<std::string> ports = {"", ":80", ":443", ":0080", ":65536", ":x", ":", ":21"};
  const std::vector<std::string> paths = {
      "",       "/",          "/a/./b/../c",  "/%2e%2E/x", "/ä ö", "\\a\\b", "/a?b=c d'#f g`", "/{}`^|",
      "/..",    "/C|/x",      "?q",           "#f",        "/a/%2e", "//x", "/\x01\x7f"};
  std::vector<std::string> out;
  std::mt19937 rng(20240601);
  auto pick = [&rng](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  // Left out, where Node's parser (Ada) departs from the Standard's text:
  // dot segments that empty the path of a non-special URL (the Standard
  // keeps one empty segment, "foo://h/"), and file paths whose first
  // segment merely starts like a drive letter ("file:/u:p@h/..").
  while (out.size() < 4000) {
    const std::string scheme = pick(schemes), sep = pick(seps), user = pick(users), path = pick(paths);
    const bool special = scheme != "foo" && scheme != "mailto" && scheme != "h" && !scheme.empty();
    if (!special && (path == "/.." || path == "/%2e%2E/x" || path == "/a/%2e")) continue;
    if (scheme == "file" && !user.empty()) continue;
    out.push_back(scheme + sep + user + pick(hosts) + pick(ports) + path);
  }
  return out;
}

TEST(Url, AgreesWithNodesUrl) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  const auto inputs = generated_inputs();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zq-url-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in.json");
    in << nlohmann::json(inputs).dump();
  }
  const std::string script =
      "const fs=require('fs');const a=JSON.parse(fs.readFileSync(process.argv[2],'utf8'));"
      "fs.writeFileSync(process.argv[3],JSON.stringify(a.map(s=>{try{return new URL(s).href}catch(e){return null}})))";
  {
    std::ofstream js(dir / "run.js");
    js << script;
  }
  const std::string cmd = "node " + (dir / "run.js").string() + " " + (dir / "in.json").string() + " " +
                          (dir / "out.json").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream outf(dir / "out.json");
  const auto expected = nlohmann::json::parse(outf);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(expected.size(), inputs.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto u = parse(inputs[i]);
    const nlohmann::json ours = u ? nlohmann::json(u->href()) : nlohmann::json(nullptr);
    if (ours != expected[i] && ++mismatches <= 20)
      ADD_FAILURE() << nlohmann::json(inputs[i]).dump() << ": ours " << ours.dump() << ", node "
                    << expected[i].dump();
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace zq::core::url
