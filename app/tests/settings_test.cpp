/*
 * Checks how settings are loaded from settings.json, saved again and changed through JSON patches.
 * Loading accepts or rejects a file as a whole: a rejected one yields the defaults and is copied
 * to settings.json.bad, while an accepted one is taken as stored, even with values outside the
 * usual ranges. Bringing values into range belongs to the patch path, where patch_from_json checks
 * the types and apply_patch then adjusts the values. Most tests are tables in which a case
 * describes its result as a change to default settings, and file cases use a fresh temporary
 * folder.
 */
#include <fstream>
#include <sstream>

#include <zq/app/settings.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

// Binary mode keeps the bytes exactly as given, which the comparisons with the kept copy and the
// invalid UTF-8 case depend on.
void write(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SettingsFile, UnusableFilesGiveDefaultsAndRejectedOnesAreKept) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    // Whether a settings.json.bad copy is expected. A missing or empty file has nothing worth
    // keeping, so it gives the defaults without one.
    bool kept_aside;
  };
  // One bad field rejects the file: in the negative case the valid web app is not kept either. The
  // number 4294967296 is one more than 32 bits can hold, and 18446744073709551616 is one more than
  // 64 bits can. Whole-number fields refuse 3.0 as well, although it has no fraction. Nesting,
  // number and text errors also count when they sit under an unknown key.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, false},
      {"empty", "", false},
      {"not json", "{\"auto_lock_minutes\": 5", true},
      {"negative", R"({"auto_lock_minutes": -1, "web_apps": [{"id":"a","name":"A","url":"https://a"}]})", true},
      {"too large", R"({"auto_lock_minutes": 4294967296})", true},
      {"quoted number", R"({"auto_lock_minutes": "5"})", true},
      {"fraction", R"({"clipboard_clear_secs": 1.5})", true},
      {"web app without url", R"({"web_apps": [{"id":"a","name":"A"}]})", true},
      {"bad ssh mode", R"({"ssh_mode": "Agent"})", true},
      {"null for a boolean", R"({"quota_notify": null})", true},
      {"too many positional values", Json(std::vector<int>(27, 1)).dump(), true},
      {"a string", R"("settings")", true},
      // Only an object is a settings file.
      {"an array of one", "[0]", true},
      {"an array of two", "[1, 2]", true},
      {"an empty array", "[]", true},
      // The strict reader's rules hold in keys we do not know as well.
      {"deep nesting", R"({"auto_lock_minutes": 5, "x": )" + std::string(200, '[') + std::string(200, ']') + "}", true},
      {"integer beyond 64 bits", R"({"auto_lock_minutes": 5, "x": 18446744073709551616})", true},
      {"exponent for an integer", R"({"auto_lock_minutes": 1e400})", true},
      {"fraction zero for an integer", R"({"auto_lock_minutes": 3.0})", true},
      {"overlong UTF-8", "{\"shortcut_panel\": \"\xC0\xAF\"}", true},
      {"lone surrogate", R"({"auto_lock_minutes": 5, "x": "\udc00"})", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.content) write(dir.path() / "settings.json", *c.content);
    EXPECT_EQ(settings::load(dir.path()), Settings{}) << c.name;
    auto bad = dir.path() / "settings.json.bad";
    EXPECT_EQ(std::filesystem::exists(bad), c.kept_aside) << c.name;
    if (c.kept_aside) {
      // The copy must match byte for byte, so that a user can still recover settings from it.
      EXPECT_EQ(read(bad), *c.content) << c.name;
    }
    // The rejected file itself is left in place until the next save.
    if (c.content) {
      EXPECT_EQ(read(dir.path() / "settings.json"), *c.content) << c.name;
    }
    // Loading must not leave the temporary file of a save behind either.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json.tmp")) << c.name;
  }
}

TEST(SettingsFile, ValidFilesAreTakenAsStored) {
  struct Case {
    const char* name;
    std::string content;
    // Changes the defaults into the expected result, so a case names just the fields that its file
    // affects.
    std::function<void(Settings&)> expect;  // applied to the defaults
  };
  // The old ssh_agent key matters in one case: false turns the mode off, provided that ssh_mode is
  // absent. Text or null under that key is ignored, while null in a current boolean field rejects
  // the file. Unknown keys are ignored, also inside the targets, and a repeated key takes its last
  // value.
  const std::vector<Case> cases = {
      {"empty object", "{}", [](Settings&) {}},
      {"old agent off", R"({"ssh_agent": false})", [](Settings& s) { s.ssh_mode = SshMode::off; }},
      {"old agent off, mode given", R"({"ssh_agent": false, "ssh_mode": "files"})",
       [](Settings& s) { s.ssh_mode = SshMode::files; }},
      {"old agent on", R"({"ssh_agent": true})", [](Settings&) {}},
      {"old agent as text", R"({"ssh_agent": "false"})", [](Settings&) {}},
      {"old agent null", R"({"ssh_agent": null})", [](Settings&) {}},
      {"unclamped values", R"({"auto_lock_minutes": 0, "clipboard_clear_secs": 100000})",
       [](Settings& s) {
         // A patch would turn these values into 1 and 600. Loading keeps them, so code that uses
         // the settings cannot rely on the patch ranges.
         s.auto_lock_minutes = 0;
         s.clipboard_clear_secs = 100000;
       }},
      {"empty targets", R"({"api_key_targets": {"g1": {}}})",
       [](Settings& s) { s.api_key_targets["g1"] = ToolTargets{}; }},
      {"targets with extra key", R"({"api_key_targets": {"g1": {"openai": "k", "x": 1}}})",
       [](Settings& s) { s.api_key_targets["g1"] = ToolTargets{std::nullopt, "k"}; }},
      {"duplicate key: last wins", R"({"auto_lock_minutes": 3, "auto_lock_minutes": 7})",
       [](Settings& s) { s.auto_lock_minutes = 7; }},
      {"unknown key", R"({"colour": "blue", "repo_root": "/src"})", [](Settings& s) { s.repo_root = "/src"; }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write(dir.path() / "settings.json", c.content);
    Settings want;
    c.expect(want);
    EXPECT_EQ(settings::load(dir.path()), want) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json.bad")) << c.name;
  }
}

TEST(SettingsFile, SaveWritesThePrettyFormAndDropsOldKeys) {
  TempDir dir;
  write(dir.path() / "settings.json", R"({"ssh_agent": false, "colour": "blue"})");
  // Loading turns the old ssh_agent false into ssh_mode off, and the save below writes the new key
  // alone. Both the old and the unknown key disappear from the file.
  Settings s = settings::load(dir.path());
  ASSERT_TRUE(settings::save(dir.path(), s));
  std::string text = read(dir.path() / "settings.json");
  // The text is checked literally: two spaces of indent, a fixed order from auto_lock_minutes to
  // web_apps, and no newline after the last brace.
  EXPECT_TRUE(text.starts_with("{\n  \"auto_lock_minutes\": 15,\n  \"clipboard_clear_secs\": 30,"));
  EXPECT_TRUE(text.ends_with("  \"web_apps\": []\n}"));
  EXPECT_NE(text.find("\"ssh_mode\": \"off\""), std::string::npos);
  EXPECT_EQ(text.find("ssh_agent\""), std::string::npos);
  EXPECT_EQ(text.find("colour"), std::string::npos);
  EXPECT_NE(text.find("  \"secret_patterns\": [\n    \".env\",\n    \".env.*\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"api_key_targets\": {},"), std::string::npos);
  // Fields at their default values are written too, so the saved file always has the full set of
  // 26 keys. A new field changes this number.
  EXPECT_EQ(Json::parse(text).size(), 26u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json.tmp"));
  EXPECT_EQ(settings::load(dir.path()), s);
}

TEST(SettingsFile, RoundTripAndAnswerForm) {
  Settings s;
  s.repo_root = "/home/u/src";
  // The keys are inserted as b, then a, but the compact form below lists a first, so the output
  // does not depend on insertion order.
  s.api_key_targets["b"] = ToolTargets{"k1", std::nullopt};
  s.api_key_targets["a"] = ToolTargets{std::nullopt, "k2"};
  // Quotes, a tab and, further down, a control character test the escaping. They have to come back
  // unchanged from the file.
  s.web_apps.push_back({"1", "Mail \"x\"\t", "https://mail.example"});
  s.update_notified = "0.5.0";
  s.secret_patterns = {"z", "a\x01"};
  TempDir dir;
  // Neither folder exists yet, so saving has to create the whole path.
  ASSERT_TRUE(settings::save(dir.path() / "nested" / "folder", s));
  EXPECT_EQ(settings::load(dir.path() / "nested" / "folder"), s);

  std::string compact = settings::to_compact(s);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  // An unset target is written as null instead of being left out, so a reader of the answer finds
  // both keys.
  EXPECT_NE(compact.find(R"("api_key_targets":{"a":{"claude_code":null,"openai":"k2"},"b":)"), std::string::npos);
  EXPECT_NE(compact.find(R"("a\u0001")"), std::string::npos);
  EXPECT_NE(compact.find(R"("Mail \"x\"\t")"), std::string::npos);
  EXPECT_TRUE(compact.starts_with(R"({"auto_lock_minutes":15,)"));
}

TEST(SettingsFile, SaveFailureLeavesTheFileAlone) {
  // Root may write in spite of the permissions set below, so the save would succeed and the test
  // would fail for no reason.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  Settings s;
  ASSERT_TRUE(settings::save(dir.path(), s));
  // Without write permission on the folder no new file can be created in it, but the existing one
  // stays readable.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  s.auto_lock_minutes = 99;
  EXPECT_FALSE(settings::save(dir.path(), s));
  // The permission comes back before the check, which also lets the temporary folder be cleaned
  // up. The value is still 15, so the failed save of 99 did not touch the file.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(settings::load(dir.path()).auto_lock_minutes, 15u);
}

TEST(SettingsFile, SaveIntoAPlaceThatIsAFileFails) {
  TempDir dir;
  // A plain file stands where the settings folder should be, so the folder cannot be created. The
  // error must also carry some text.
  write(dir.path() / "blocker", "x");
  auto r = settings::save(dir.path() / "blocker", Settings{});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  // A folder where settings.json should be: the rename fails, nothing is lost.
  std::filesystem::create_directories(dir.path() / "d" / "settings.json" / "inner");
  EXPECT_FALSE(settings::save(dir.path() / "d", Settings{}));
  // The inner folder is still there, so the failed save did not clear the obstacle out of its way.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "d" / "settings.json" / "inner"));
}

// Values outside a range are moved to the nearest limit instead of being refused. Each patch is
// applied to default settings, so a case also shows that the other fields stay untouched.
TEST(SettingsPatchTest, ValuesAreBroughtIntoRange) {
  struct Case {
    const char* patch;
    std::function<void(Settings&)> expect;
  };
  const std::vector<Case> cases = {
      {"{}", [](Settings&) {}},
      {R"({"not_a_key": 1})", [](Settings&) {}},
      {R"({"auto_lock_minutes": 0})", [](Settings& s) { s.auto_lock_minutes = 1; }},
      {R"({"auto_lock_minutes": 240})", [](Settings& s) { s.auto_lock_minutes = 240; }},
      {R"({"auto_lock_minutes": 241})", [](Settings& s) { s.auto_lock_minutes = 240; }},
      {R"({"clipboard_clear_secs": 0})", [](Settings& s) { s.clipboard_clear_secs = 5; }},
      {R"({"clipboard_clear_secs": 601})", [](Settings& s) { s.clipboard_clear_secs = 600; }},
      {R"({"repo_root": " \u3000/src/x \t"})", [](Settings& s) { s.repo_root = "/src/x"; }},
      {R"({"repo_root": "  \u00a0 "})", [](Settings& s) { s.repo_root = std::nullopt; }},
      {R"({"repo_root": null})", [](Settings&) {}},
      {R"({"repo_concurrency": 0})", [](Settings& s) { s.repo_concurrency = 1; }},
      {R"({"repo_concurrency": 17})", [](Settings& s) { s.repo_concurrency = 16; }},
      {R"({"repo_fetch_minutes": 0})", [](Settings& s) { s.repo_fetch_minutes = 0; }},
      {R"({"repo_fetch_minutes": 3})", [](Settings& s) { s.repo_fetch_minutes = 5; }},
      {R"({"repo_fetch_minutes": 1441})", [](Settings& s) { s.repo_fetch_minutes = 1440; }},
      {R"({"file_cache_mb": 0})", [](Settings& s) { s.file_cache_mb = 100; }},
      {R"({"file_cache_mb": 102401})", [](Settings& s) { s.file_cache_mb = 102400; }},
      {R"({"quota_poll_minutes": 1})", [](Settings& s) { s.quota_poll_minutes = 5; }},
      {R"({"quota_renew_days": 31})", [](Settings& s) { s.quota_renew_days = 30; }},
      {R"({"quota_renew_days": 0})", [](Settings& s) { s.quota_renew_days = 0; }},
      {R"({"api_key_group": " g "})", [](Settings& s) { s.api_key_group = "g"; }},
      {R"({"secret_auto": false, "update_auto": false, "quota_notify": false, "file_strip_metadata": false})",
       [](Settings& s) { s.secret_auto = s.update_auto = s.quota_notify = s.file_strip_metadata = false; }},
      {R"({"secret_patterns": [" .env ", ".env", "", "*.pem"]})",
       [](Settings& s) { s.secret_patterns = {".env", "*.pem"}; }},
      {R"({"secret_patterns": ["a", "b", "a"]})", [](Settings& s) { s.secret_patterns = {"a", "b", "a"}; }},
      {R"({"secret_patterns": []})", [](Settings&) {}},
      {R"({"secret_patterns": ["  ", "\t"]})", [](Settings&) {}},
      {R"([0, null, null, null, null, null, null, null, null, null, null, null, null, null])",
       [](Settings& s) { s.auto_lock_minutes = 1; }},
  };
  for (const auto& c : cases) {
    // Parsing must succeed even for values out of range, because the limits are applied in the
    // next step.
    auto patch = settings::patch_from_json(Json::parse(c.patch));
    ASSERT_TRUE(patch) << c.patch << ": " << patch.error();
    Settings got;
    settings::apply_patch(got, *patch);
    Settings want;
    c.expect(want);
    EXPECT_EQ(got, want) << c.patch;
  }
}

TEST(SettingsPatchTest, PatternLimits) {
  // The limit of 200 characters is inclusive. A longer pattern is dropped, not cut, since a
  // shortened one would match other files.
  std::vector<std::string> in = {std::string(201, 'x'), std::string(200, 'y')};
  EXPECT_EQ(settings::normalise_patterns(in), std::vector<std::string>{std::string(200, 'y')});
  std::vector<std::string> many;
  // Of the sixty patterns p0 to p59 the first fifty are kept, so the last one is p49.
  for (int i = 0; i < 60; ++i) many.push_back("p" + std::to_string(i));
  auto out = settings::normalise_patterns(many);
  ASSERT_EQ(out.size(), 50u);
  EXPECT_EQ(out.back(), "p49");
  // Neighbours are compared after the cut to 50.
  std::vector<std::string> dup(49, "same");
  dup.push_back("last");
  dup.push_back("after");
  EXPECT_EQ(settings::normalise_patterns(dup), (std::vector<std::string>{"same", "last"}));
}

TEST(SettingsPatchTest, InvalidPatches) {
  // Values of the wrong type or beyond 32 bits fail the whole patch, unlike plain numbers that are
  // merely out of range. The two-element array is refused here, although the fourteen-element one
  // above is accepted, so arrays of arbitrary length do not work.
  for (const char* bad : {R"({"auto_lock_minutes": -1})", R"({"auto_lock_minutes": 1.5})",
                          R"({"auto_lock_minutes": 4294967296})", R"({"auto_lock_minutes": "5"})",
                          R"({"secret_auto": "yes"})", R"({"secret_patterns": ["a", 1]})", R"([1, 2])",
                          R"("x")"}) {
    EXPECT_FALSE(settings::patch_from_json(Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace zq::app::test
