// The updater's pieces that read outside input or touch the executable:
// version order, minisign signatures (keys made by minisign for this run),
// the manifest and its notes, the install blocker, the replacement and the
// exec restart.

#include <sys/stat.h>
#include <sys/wait.h>

#include <zq/app/updater.hpp>

#include "child_process.hpp"
#include "update_fixture.hpp"

namespace zq::app::test {
namespace {

namespace fs = std::filesystem;
using namespace zq::app::updater;

// Throws on a malformed literal, so a typo in a test ends that test with the text named instead of
// dereferencing an empty result.
SemVer v(const char* text) {
  auto r = parse_semver(text);
  if (!r) throw std::runtime_error(std::string("not a version: ") + text);
  return *r;
}

TEST(UpdaterVersion, ParsesOnlySemanticVersions) {
  // The last but one combines two edge cases: hyphens and digits may mix inside a pre-release, and
  // a build number may start with zeros (+001).
  for (const char* good : {"0.5.0", "1.2.3-rc.1", "1.0.0+build.7", "1.0.0-alpha-1.x+001", "10.20.30"})
    EXPECT_TRUE(parse_semver(good).has_value()) << good;
  // Leading zeros are refused in the core (01.0.0) and in numeric pre-release parts (-01), though
  // build metadata allows them. The last entry has a 20-digit major number above the unsigned
  // 64-bit maximum, so it must be refused, not wrapped.
  for (const char* bad : {"0.7", "v1.0.0", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1..0",
                          "", "1.0.0-a..b", "1.0.0 ", "-1.0.0", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

TEST(UpdaterVersion, OrdersByNumbersThenPreReleaseNeverBuild) {
  // Each is strictly below the next.
  const char* chain[] = {"0.4.0",         "0.5.0-alpha", "0.5.0-alpha.1", "0.5.0-alpha.beta", "0.5.0-beta.2",
                         "0.5.0-beta.11", "0.5.0-rc.1",  "0.5.0",         "0.5.1",            "0.10.0",
                         "1.0.0"};
  // Neighbours are compared in both directions, so a compare that is wrong in only one argument
  // order fails too. Two pairs separate numeric from text order: beta.2 is below beta.11 and 0.5.1
  // is below 0.10.0, while as text both would be reversed.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_LT(compare(v(chain[i]), v(chain[i + 1])), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(compare(v(chain[i + 1]), v(chain[i])), 0) << chain[i + 1] << " > " << chain[i];
  }
  EXPECT_EQ(compare(v("1.2.3"), v("1.2.3")), 0);
  // Build metadata makes no version newer or older.
  for (auto [a, b] : {std::pair{"0.5.0", "0.5.0+1"}, {"0.5.0+2", "0.5.0+10"}, {"1.0.0-rc.1+x", "1.0.0-rc.1"}}) {
    // Zero is required in both argument orders. The pair +2 and +10 would come out unequal if
    // build metadata were compared at all, as text or as numbers.
    EXPECT_EQ(compare(v(a), v(b)), 0) << a << " = " << b;
    EXPECT_EQ(compare(v(b), v(a)), 0) << b << " = " << a;
  }
}

// Gives each test its own signer, temporary folder and small package file. The tests sign the file
// on disk but verify bytes in memory, which bytes() loads into data_.
class UpdaterSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = dir_.path() / "pkg";
    spit(package_, "the new torvanel\n");
  }
  // Rereads the package into data_ and returns a view of that string, not a copy. The view holds
  // until data_ changes, so a second call makes an earlier span unusable.
  std::span<const std::uint8_t> bytes() {
    data_ = slurp(package_);
    return {reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size()};
  }
  Signer signer_;
  TempDir dir_;
  fs::path package_;
  std::string data_;
};

TEST_F(UpdaterSignature, AcceptsTheVersionItWasMadeFor) {
  auto key = parse_public_key(signer_.pubkey());
  // The version field sits between two others, so verify has to find it among the fields of the
  // trusted comment instead of taking the whole comment as the version.
  auto sig = parse_signature(signer_.sign(package_, "timestamp:1 version:0.6.0 file:pkg"));
  ASSERT_TRUE(key.has_value()) << key.error();
  ASSERT_TRUE(sig.has_value()) << sig.error();
  EXPECT_TRUE(verify(*key, *sig, bytes(), "0.6.0").has_value());
}

TEST_F(UpdaterSignature, RefusesEveryMismatch) {
  auto key = *parse_public_key(signer_.pubkey());
  auto good = *parse_signature(signer_.sign(package_, "version:0.6.0"));
  Signer other;
  auto foreign = *parse_signature(other.sign(package_, "version:0.6.0"));
  // An empty package means the unchanged one from data_. Each case carries the version being
  // offered, so that a case can fail on one mismatch alone.
  struct Case {
    const char* name;
    Signature sig;
    std::string package;
    std::string version;
  };
  Signature flipped = good;
  // One bit changes after parsing, so the value is still well formed and verify has to refuse it,
  // not the parser.
  flipped.sig[5] ^= 1;
  Signature comment = good;
  // The case below also offers 0.7.0, so the version comparison agrees with the edited comment.
  // Only the signature that covers the trusted comment can refuse it.
  comment.trusted_comment = "version:0.7.0";
  std::vector<Case> cases = {
      {"other key", foreign, data_, "0.6.0"},
      {"changed package", good, "the new torvanel!\n", "0.6.0"},
      {"changed signature", flipped, "", "0.6.0"},
      {"changed trusted comment", comment, "", "0.7.0"},
      {"another version offered", good, "", "0.6.1"},
  };
  // Called only to fill data_, which is still empty up to here. Without it the cases with an empty
  // package would be checked against no bytes and be refused for the wrong reason.
  bytes();
  for (auto& c : cases) {
    const std::string& p = c.package.empty() ? data_ : c.package;
    auto r = verify(key, c.sig, {reinterpret_cast<const std::uint8_t*>(p.data()), p.size()}, c.version);
    EXPECT_FALSE(r.has_value()) << c.name;
  }
  // The signature itself is valid here. A trusted comment that names no version must still be
  // refused, since nothing ties the package to the one offered.
  auto unnamed = *parse_signature(signer_.sign(package_, "timestamp:1 file:pkg"));
  EXPECT_FALSE(verify(key, unnamed, bytes(), "0.6.0").has_value());
}

TEST_F(UpdaterSignature, RefusesMalformedFiles) {
  // Runs from text that is not base64 to a four-line file whose fields are far too short. Both
  // parsers get the same inputs and must return an error for each.
  for (const std::string& bad : {std::string("%%%"), base64("untrusted comment: x\nRWQ\n"), base64(""),
                                 base64("untrusted comment: x\nRUQAAAA=\ntrusted comment: v\nAAAA\n")}) {
    EXPECT_FALSE(parse_signature(bad).has_value()) << bad;
    EXPECT_FALSE(parse_public_key(bad).has_value()) << bad;
  }
  // A legacy (not prehashed) signature is refused.
  run_quiet({"minisign", "-S", "-l", "-s", signer_.sec().string(), "-m", package_.string(), "-t", "version:0.6.0", "-x",
       (dir_.path() / "legacy.sig").string()});
  // The check runs only if minisign wrote the file, so a tool that cannot make legacy signatures
  // does not fail the test.
  if (fs::exists(dir_.path() / "legacy.sig"))
    EXPECT_FALSE(parse_signature(base64(slurp(dir_.path() / "legacy.sig"))).has_value());
}

// Builds a valid manifest for the running platform, then lays the members of extra over it. A
// known key is replaced and a new one is added, so manifest({{"version", "0.5.0"}}) differs from
// the default in its version alone.
nlohmann::ordered_json manifest(nlohmann::ordered_json extra = nlohmann::ordered_json::object()) {
  nlohmann::ordered_json m = {{"version", "0.6.0"},
                              {"notes", "Fixes"},
                              {"pub_date", "2025-01-31T10:00:00Z"},
                              {"platforms", {{platform_key(), {{"url", "https://x/pkg"}, {"signature", "c2ln"}}}}}};
  for (auto& [k, val] : extra.items()) m[k] = val;
  return m;
}

TEST(UpdaterManifest, OffersOnlyNewerVersionsForThisPlatform) {
  const SemVer current = v("0.5.0");
  // The result has two layers: the outer one fails when the manifest cannot be used, the inner one
  // is empty when it is readable but offers nothing newer.
  auto r = read_manifest(manifest().dump(), current, platform_key());
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->url, "https://x/pkg");
  EXPECT_FALSE(read_manifest(manifest({{"version", "0.5.0"}}).dump(), current, platform_key())->has_value());
  // 0.5.0+1 compares equal to 0.5.0, so a rebuild of the same version is not offered.
  EXPECT_FALSE(read_manifest(manifest({{"version", "0.5.0+1"}}).dump(), current, platform_key())->has_value());
  // The version is newer and the manifest is sound, so the missing platform entry must be reported
  // as its own kind, apart from no_release.
  EXPECT_EQ(read_manifest(manifest().dump(), current, "linux-sparc").error().kind, ErrorKind::no_platform);
  // Not JSON, the wrong top-level type, no version and a two-number version all end in the same
  // error kind.
  for (const char* body : {"<html>nope</html>", "[]", R"({"notes":"x"})", R"({"version":"0.7"})"})
    EXPECT_EQ(read_manifest(body, current, platform_key()).error().kind, ErrorKind::no_release) << body;
}

// The manifest comes from the download site: read with the strict reader
// of outside JSON, in members we do not use as well.
TEST(UpdaterManifest, RefusesWhatTheStrictReaderRefuses) {
  const SemVer current = v("0.5.0");
  const std::string good = manifest().dump();
  // Proves the base text is accepted before the cases extend it, so each refusal below comes from
  // the added member.
  ASSERT_TRUE(read_manifest(good, current, platform_key()).has_value());
  const std::string open = good.substr(0, good.size() - 1);  // without the closing brace
  struct Case {
    const char* name;
    std::string body;
  };
  // Each body appends one member to the open object and closes it again. 18446744073709551616 is
  // 2^64, one more than an unsigned 64-bit integer holds. The UTF-8 case is an ordinary literal
  // because its raw bytes must reach the reader, while the surrogate stays a JSON escape.
  const Case cases[] = {
      {"version given twice", open + R"(,"version":"9.0.0"})"},
      {"repeat in a nested object", open + R"(,"x":{"a":1,"a":2}})"},
      {"deep nesting", open + R"(,"x":)" + std::string(200, '[') + std::string(200, ']') + "}"},
      {"integer beyond 64 bits", open + R"(,"size":18446744073709551616})"},
      {"exponent overflow", open + R"(,"size":1e400})"},
      {"overlong UTF-8", open + ",\"x\":\"\xC0\xAF\"}"},
      {"lone surrogate", open + R"(,"x":"\ud800"})"},
  };
  for (const auto& c : cases) {
    const auto r = read_manifest(c.body, current, platform_key());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, ErrorKind::no_release) << c.name;
  }
}

TEST(UpdaterManifest, NotesOfNewerReleasesElseTheUpdateItself) {
  const SemVer current = v("0.5.0");
  // Dereferences both layers of the result unchecked, so it may only be given a manifest that is
  // valid and newer than current.
  auto notes_of = [&](const nlohmann::ordered_json& m) {
    return available(**read_manifest(m.dump(), current, platform_key()), current).to_json();
  };
  // Against 0.5.0 the entry 0.4.0 is dropped as too old and "0.7" as no version. The two between
  // are kept in their order, without the unknown member x, and a null date stays null.
  auto a = notes_of(manifest({{"history",
                               {{{"version", "0.4.0"}, {"notes", "old"}},
                                {{"version", "0.5.1"}, {"date", "2025-01-02"}, {"notes", "a"}},
                                {{"version", "0.6.0"}, {"date", nullptr}, {"notes", "b"}, {"x", 1}},
                                {{"version", "0.7"}, {"notes", "two numbers"}}}}}));
  // Comparing dumped text pins the order of the members as well as their values.
  EXPECT_EQ(a.dump(), R"({"version":"0.6.0","date":"2025-01-31","notes":[)"
                      R"({"version":"0.5.1","date":"2025-01-02","notes":"a"},)"
                      R"({"version":"0.6.0","date":null,"notes":"b"}]})");
  // Made from the manifest's own version, notes and the first ten bytes of pub_date. It must
  // appear for a version without notes, for plain text and for an empty array.
  const std::string fallback = R"({"version":"0.6.0","date":"2025-01-31","notes":"Fixes"})";
  // A broken history falls back to the update's own entry.
  for (const auto& history : {nlohmann::ordered_json{{{"version", "0.6.0"}}}, nlohmann::ordered_json("x"),
                              nlohmann::ordered_json::array()})
    EXPECT_EQ(notes_of(manifest({{"history", history}}))["notes"][0].dump(), fallback) << history.dump();
  // Dates: the first ten bytes, none when shorter or cut inside a character.
  EXPECT_TRUE(notes_of(manifest({{"pub_date", "2025-01"}}))["date"].is_null());
  EXPECT_EQ(notes_of(manifest({{"pub_date", "2025-01-31"}}))["date"], "2025-01-31");
  // Nine ASCII bytes and a two-byte character make eleven bytes, so a cut at ten would split the
  // character and leave invalid UTF-8.
  EXPECT_TRUE(notes_of(manifest({{"pub_date", "2025-01-3\xC3\xA9"}}))["date"].is_null());
}

TEST(UpdaterFetch, EveryHopKeepsToHttps) {
  UpdateSite site;
  site.routes({{"/a", {{"status", 302}, {"location", site.origin() + "/b"}}},
               {"/b", {{"body", "B"}}},
               {"/to-plain", {{"status", 302}, {"location", "http://example.invalid/pkg"}}},
               {"/to-ftp", {{"status", 301}, {"location", "ftp://127.0.0.1/pkg"}}}});
  const Limits limits;
  // The address of the local site is itself plain http, which the true argument permits. The body
  // "B" shows that the redirect from /a to /b was followed.
  auto got = fetch(site.origin() + "/a", std::chrono::seconds(10), limits, 100, {}, true);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, "B");
  // Plain http to the stand-in only when asked for; never elsewhere.
  for (const char* path : {"/to-plain", "/to-ftp"}) {
    // The first request is allowed, so the refusal has to come from checking the redirect target.
    // The ftp case keeps the local host, which leaves the scheme as the reason.
    auto r = fetch(site.origin() + path, std::chrono::seconds(10), limits, 100, {}, true);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().text, "只允许 https 地址") << path;
  }
  EXPECT_EQ(fetch(site.origin() + "/b", std::chrono::seconds(10), limits, 100, {}, false).error().text,
            "只允许 https 地址");
}

TEST(UpdaterFetch, TheSchemeInAnyCase) {
  UpdateSite site;
  site.routes({{"/b", {{"body", "B"}}}});
  const std::string upper = "HTTP" + site.origin().substr(4) + "/b";  // HTTP://127.0.0.1:<port>/b
  auto got = fetch(upper, std::chrono::seconds(10), Limits{}, 100, {}, true);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, "B");
  // Ignoring case must not widen what is allowed: plain http to another host and ftp are still
  // refused.
  for (const char* refused : {"HTTP://example.invalid/b", "Ftp://127.0.0.1/b"}) {
    auto r = fetch(refused, std::chrono::seconds(10), Limits{}, 100, {}, true);
    ASSERT_FALSE(r.has_value()) << refused;
    EXPECT_EQ(r.error().text, "只允许 https 地址") << refused;
  }
  EXPECT_EQ(fetch(upper, std::chrono::seconds(10), Limits{}, 100, {}, false).error().text, "只允许 https 地址");
  for (const char* https : {"https://x/", "HTTPS://x/", "hTtPs://x"}) EXPECT_TRUE(is_https(https)) << https;
  // The scheme must be exactly https followed by "://", so one slash or a longer scheme name does
  // not count.
  for (const char* other : {"http://x/", "https:/x", "httpsx://", ""}) EXPECT_FALSE(is_https(other)) << other;
}

TEST(UpdaterFetch, ATrickleOrACancelEndsTheDownload) {
  UpdateSite site;
  // A byte every 50 ms: never a stall, far below 100 bytes in 300 ms.
  site.routes({{"/slow", {{"body", std::string(60, 'x')}, {"chunks", 60}, {"gap_ms", 50}}},
               {"/stuck", {{"body", "xxxx"}, {"stall_after", 1}, {"length", 100}}}});
  // At one byte every 50 ms about 6 bytes arrive in a 300 ms window, against the 100 required. The
  // whole body would take some 3 seconds, so the rate rule has time to act first.
  Limits limits;
  limits.min_rate_bytes = 100;
  limits.rate_window = std::chrono::milliseconds(300);
  auto slow = fetch(site.origin() + "/slow", std::chrono::seconds(0), limits, 1000, {}, true);
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind, ErrorKind::network);
  // The text repeats both values set above, so it must be built from the limits in use.
  EXPECT_EQ(slow.error().text, "下载太慢，300 毫秒内收到的数据不足 100 字节，已放弃");

  // A cancel also ends a download that receives nothing at all.
  std::atomic<bool> cancel{true};
  // The flag is set before the call, so no second thread is needed. The announced length of 100 is
  // more than the 4-byte body, so the download cannot complete by itself.
  auto stuck = fetch(site.origin() + "/stuck", std::chrono::seconds(0), Limits{}, 1000, {}, true, &cancel);
  ASSERT_FALSE(stuck.has_value());
  EXPECT_EQ(stuck.error().kind, ErrorKind::cancelled);
}

TEST(UpdaterInstall, BlocksPackageManagerCopiesAndUnwritableFolders) {
  TempDir dir;
  EXPECT_EQ(install_blocker("/usr/bin/torvanel"), "这份 Torvanel 由系统软件包管理器安装，请用它来更新");
  EXPECT_EQ(install_blocker("/usr/lib/torvanel/torvanel"), "这份 Torvanel 由系统软件包管理器安装，请用它来更新");
  EXPECT_EQ(install_blocker(dir.path() / "missing" / "torvanel"), "Torvanel 所在的文件夹没有写权限，不能在这里安装更新");
  // The file does not exist yet and that is no obstacle: what counts is whether its folder can be
  // written.
  EXPECT_EQ(install_blocker(dir.path() / "torvanel"), std::nullopt);
  if (::geteuid() != 0) {  // root writes anywhere
    fs::create_directory(dir.path() / "ro");
    // Read and execute without write lets the folder be entered but no file be created in it.
    fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(install_blocker(dir.path() / "ro" / "torvanel"), "Torvanel 所在的文件夹没有写权限，不能在这里安装更新");
  }
}

TEST(UpdaterInstall, ReplacesTheTargetAndRestartsIt) {
  TempDir dir;
  const fs::path target = dir.path() / "torvanel";
  spit(target, "old");
  // The script writes its first argument to the path in its second, so the mark file proves both
  // that the new content ran and that the arguments arrived.
  const std::string script = "#!/bin/sh\necho \"restarted $1\" > \"$2\"\n";
  ASSERT_TRUE(replace_executable(target, {reinterpret_cast<const std::uint8_t*>(script.data()), script.size()}));
  EXPECT_EQ(slurp(target), script);
  // The old file was written as plain data, so the execute bits must come from the replacement.
  // Without them the restart below would fail.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
  // Nothing left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // The restart replaces the process with the new file, once.
  const fs::path mark = dir.path() / "mark";
  // Read before the fork, because in the child getpid() returns the child's own id.
  const pid_t parent = ::getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    zq::test::die_with_parent(parent);
    exec_restart(target, {target.string(), "once", mark.string()});
    // Reached only if the exec fails. Status 99 then fails the check below, and _exit keeps the
    // child from running the test program's exit handlers.
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // An exec keeps the process id, so this is the exit status of the script, and the mark file is
  // complete once the wait returns.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(slurp(mark), "restarted once\n");

  // A place it cannot write leaves the old file and no temporary behind:
  // a folder standing where the file goes cannot be renamed over.
  EXPECT_FALSE(replace_executable(dir.path() / "missing" / "torvanel", {}).has_value());
  const fs::path blocked = dir.path() / "blocked";
  fs::create_directories(blocked / "torvanel");
  spit(blocked / "torvanel" / "inside", "old");
  EXPECT_FALSE(replace_executable(blocked / "torvanel", {reinterpret_cast<const std::uint8_t*>("new"), 3}).has_value());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(blocked)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"torvanel"});
  EXPECT_EQ(slurp(blocked / "torvanel" / "inside"), "old");
  // A successful exec never returns, so coming back means failure and the returned text must say
  // something. The path must not exist, or the test program itself would be replaced.
  EXPECT_EQ(exec_restart(dir.path() / "missing", {"x"}).empty(), false);
}

}  // namespace
}  // namespace zq::app::test
