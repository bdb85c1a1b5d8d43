// Bringing repositories in, through torvanel-cmd as the pages call it: the
// hosting listing against the loopback stand-in of GitHub, GitLab and Gitee,
// imports, folder scans with real git work trees, the folder dialog's
// stand-in, and this device's folders and switches.

#include <sqlite3.h>

#include <ranges>

#include <zq/app/json.hpp>

#include "../../gitops/tests/hosting_stand_in.hpp"
#include "../../gitops/tests/test_support.hpp"
#include "cmd_driver.hpp"

namespace zq::app::test {
namespace {

namespace fs = std::filesystem;
namespace gt = gitops::testing;
using zq::test::CmdDriver;
using J = CmdDriver::Json;

// Expected for a note, for a key without a provider and for an unsupported provider. It also shows
// the order of the checks: the key named "neither" lacks both provider and token, and this message
// is the one it gets.
constexpr const char* kNoService = "请选择服务商为 GitHub、GitLab 或 Gitee 的 API Key";

struct RepoSources : ::testing::Test {
  gt::TempDir tmp;
  std::unique_ptr<CmdDriver> d;

  // The private home is set before the driver is built, so that tests comparing paths with
  // getenv("HOME") and the command under test mean the same directory. A failed ASSERT in here
  // leaves only start(), not the calling test.
  void start(const std::vector<std::string>& extra = {}) {
    gt::use_private_home();
    std::vector<std::string> args{"--cheap-kdf"};
    args.insert(args.end(), extra.begin(), extra.end());
    d = std::make_unique<CmdDriver>(ZQ_TORVANEL_CMD, tmp / "data", std::nullopt, args);
    // Before the vault exists: the pass that its creation wakes must not
    // fetch (and announce) in the middle of a later step.
    ASSERT_TRUE(d->call("update_settings_cmd", {{"patch", {{"repo_fetch_minutes", 0}}}}).ok());
    ASSERT_TRUE(d->call("create_vault", {{"password", "pw"}, {"email", "me@example.com"}, {"withRecoveryCode", false}}).ok());
  }

  // Returns the new item's id. A refusal is recorded as a non-fatal failure and yields an empty
  // string, since ASSERT macros cannot be used in a function that returns a value; this also lets
  // the calls sit inside initializer lists.
  std::string create(const std::string& type, const J& data) {
    auto r = d->call("create_item", {{"itemType", type}, {"data", data}});
    EXPECT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
    return r.ok() ? (*r.value)["id"].get<std::string>() : std::string();
  }

  J list() {
    auto r = d->call("repo_list");
    EXPECT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
    return r.ok() ? *r.value : J();
  }
  // Fetches a fresh listing on each call, so the row shows the state after the command just run.
  // An unknown id gives JSON null.
  J repo(const std::string& id) {
    // The listing needs a name: looping directly over list()["repos"] would leave the loop with a
    // reference into a destroyed temporary.
    const J listing = list();
    for (const auto& r : listing["repos"])
      if (r["id"] == id) return r;
    return nullptr;
  }
  // Searches a listing the caller already holds, so several lookups see one and the same snapshot.
  // The first row with that name wins, and null means there is none.
  J repo_named(const J& listing, const std::string& name) {
    for (const auto& r : listing["repos"])
      if (r["name"] == name) return r;
    return nullptr;
  }
  // The item's stored fields, in contrast to the row that repo_list builds from them. Returned by
  // value because the reply it is read from is a temporary.
  J body(const std::string& id) { return (*d->call("get_item", {{"id", id}}).value)["data"]; }

  // Checks code and message exactly, so any change of wording in a refusal has to be made here
  // too. The ASSERT keeps the lines below from reading an error that is not there, but ends only
  // this helper.
  static void expect_error(const CmdDriver::Reply& r, const std::string& code, const std::string& message) {
    ASSERT_TRUE(r.error) << (r.value ? r.value->dump() : "");
    EXPECT_EQ((*r.error)["code"], code) << r.error->dump();
    EXPECT_EQ((*r.error)["message"], message);
  }
  static std::vector<std::string> events(const CmdDriver::Reply& r) {
    std::vector<std::string> out;
    for (const auto& e : r.own_events()) out.push_back(e["event"]);
    return out;
  }
  static long count(const std::vector<std::string>& names, const std::string& name) {
    return std::count(names.begin(), names.end(), name);
  }
};

// ---- repo_remote_list -------------------------------------------------------

TEST_F(RepoSources, RemoteListNeedsAHostingKeyWithAToken) {
  start();
  struct Case {
    std::string id;
    std::string code;
    std::string message;
  };
  // The rows are created while this list is built, which is why start() comes first. The note
  // carries a valid provider and token and is still refused, so the item type counts. " GitHub "
  // gets past the provider check in spite of its spaces and capitals and fails only on the blank
  // key.
  const std::vector<Case> cases = {
      {create("note", {{"title", "n"}, {"content", "x"}, {"provider", "github"}, {"key", "tok"}}), "bad_request", kNoService},
      {create("api_key", {{"name", "blank"}, {"provider", " GitHub "}, {"key", "   "}}), "bad_request", "这个 API Key 没有填写 Key"},
      {create("api_key", {{"name", "neither"}}), "bad_request", kNoService},
      {create("api_key", {{"name", "other"}, {"provider", "bitbucket"}, {"key", "tok"}}), "bad_request", kNoService},
      {"0190aaaa-0000-7000-8000-000000000000", "not_found", "条目不存在"},
  };
  for (const auto& c : cases) expect_error(d->call("repo_remote_list", {{"credentialId", c.id}}), c.code, c.message);
}

TEST_F(RepoSources, RemoteListMarksRecordedRepositoriesWhateverTheirForm) {
  gt::HostingStandIn server;
  // Three repositories, repo0000 to repo0002 in the group team, are visible to the token "tok".
  // The stored key below has spaces around that token, and the request log at the end shows that
  // they were removed before sending.
  server.account("tok", 3, "team");
  start({"--hosting-endpoint", server.origin()});
  const std::string key = create("api_key", {{"name", "gh"}, {"provider", "GitHub"}, {"key", " tok "}});
  // The two records differ from the listed URLs in scheme, user name, letter case and the ".git"
  // ending. Both must still count as the same repositories, repo0001 and repo0002, while repo0000
  // stays unrecorded.
  create("git_repo", {{"name", "one"}, {"url", "ssh://git@GitHub.com/team/repo0001"}});
  create("git_repo", {{"name", "two"}, {"url", "https://someone@github.com/TEAM/Repo0002.git"}});

  auto r = d->call("repo_remote_list", {{"credentialId", key}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  ASSERT_EQ(r.value->size(), 3u);
  // Compared as text, so the order of the fields is part of what is checked, not only their
  // values.
  EXPECT_EQ((*r.value)[0].dump(),
            R"({"name":"repo0000","group":"team","full_name":"team/repo0000","ssh_url":"git@github.com:team/repo0000.git",)"
            R"("https_url":"https://github.com/team/repo0000.git","default_branch":"main","description":"","private":true,)"
            R"("fork":true,"archived":true,"pushed_at":"2024-01-02T03:04:05Z","exists":false})");
  EXPECT_EQ((*r.value)[1]["exists"], true);
  EXPECT_EQ((*r.value)[2]["exists"], true);
  // Listing only reads: nothing is announced to the pages, and three repositories take a single
  // request.
  EXPECT_TRUE(r.own_events().empty());
  const auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["headers"]["Authorization"], "Bearer tok");
}

TEST_F(RepoSources, RemoteListFailuresNameTheServerAddressOnlyWhenOneIsSet) {
  gt::HostingStandIn server;
  start({"--hosting-endpoint", server.origin()});
  const std::string base = server.origin() + "/wrong";
  const std::string self_hosted = create("api_key", {{"name", "gl"}, {"provider", "gitlab"}, {"key", "tok"}, {"base_url", " " + base + " "}});
  // No base_url here, and a token that no account was set up for. The refusal therefore comes
  // without the server address that the self-hosted key gets.
  const std::string public_key = create("api_key", {{"name", "gh"}, {"provider", "github"}, {"key", "nobody"}});
  expect_error(d->call("repo_remote_list", {{"credentialId", self_hosted}}), "hosting",
               "GitLab 返回错误 404（服务器地址 " + base + "）");
  expect_error(d->call("repo_remote_list", {{"credentialId", public_key}}), "hosting", "Token 无效或已过期");
}

// ---- repo_import ------------------------------------------------------------

TEST_F(RepoSources, ImportCreatesLinksAndSkipsEachEntryOnce) {
  start();
  // A real work tree is needed: the import links to it, and the refresh that follows can report
  // "ok" only for a folder that git can read.
  auto remote = gt::make_remote(tmp.path());
  const std::string team = create("group", {{"name", "Team"}, {"kind", "repo"}});
  const std::string old = create("git_repo", {{"name", "old"}, {"url", "git@host.example:old/one.git"}});
  const std::string old_dir = (tmp / "old").string();
  // This record has a folder before the import starts, so the entry for old/one further down,
  // which offers another folder, must not replace it.
  ASSERT_TRUE(d->call("repo_set_local", {{"id", old}, {"localPath", old_dir}}).ok());

  // Entry by entry: the first creates app; the second is the same repository in positional form
  // and links app to its ninth element; the third is app again, now linked, so it is skipped; the
  // fourth has a blank name and is skipped; the fifth matches old, which has a folder, and is
  // skipped; the sixth creates b. That makes 2 created, 1 linked, 3 skipped.
  const J entries = J::array({
      {{"name", " app "}, {"url", "https://host.example/team/app.git"}, {"group", " team "}, {"description", "  "}, {"tags", J::array()}},
      J::array({"app again", "git@host.example:team/app.git", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                remote.work.string()}),
      {{"name", "third"}, {"url", "ssh://git@HOST.example/team/app"}, {"local_path", (tmp / "x").string()}},
      {{"name", "  "}, {"url", "https://host.example/blank"}},
      {{"name", "one"}, {"url", "https://host.example/old/one"}, {"local_path", (tmp / "elsewhere").string()}},
      {{"name", "b"}, {"url", "https://host.example/team/b"}, {"group_id", " gid-x "}, {"group", "New Group"},
       {"default_branch", " dev "}, {"description", " d "}, {"tags", {" t "}}, {"auth_ref", " k "}, {"unknown", 1}},
  });
  auto r = d->call("repo_import", {{"entries", entries}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_EQ(r.value->dump(), R"({"created":2,"linked":1,"skipped":3})");
  const auto names = events(r);
  // Two items were created but the change is announced once for the whole import, not per entry.
  EXPECT_EQ(count(names, "items-changed"), 1);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "repos-changed");  // at the end of the status refresh

  const J listing = list();
  ASSERT_EQ(listing["repos"].size(), 3u);
  const J app = repo_named(listing, "app");
  EXPECT_EQ(app["local_path"], remote.work.string());
  EXPECT_EQ(app["state"], "ok");
  EXPECT_FALSE(app["checked_at"].is_null());  // refreshed before the answer
  EXPECT_EQ(app["group_id"], team);
  EXPECT_EQ(repo_named(listing, "old")["local_path"], old_dir);
  const J app_body = body(app["id"]);
  // A description of spaces and an empty tag list leave no field behind, rather than storing empty
  // values.
  EXPECT_FALSE(app_body.contains("notes"));
  EXPECT_FALSE(app_body.contains("tags"));
  EXPECT_EQ(app_body["url"], "https://host.example/team/app.git");
  // Every value arrives trimmed, description is stored as notes, and the unknown field is dropped.
  // The given group_id wins over the group name, and is kept although no group with the id gid-x
  // was created.
  EXPECT_EQ(body(repo_named(listing, "b")["id"]).dump(),
            J({{"auth_ref", "k"}, {"default_branch", "dev"}, {"group_id", "gid-x"}, {"name", "b"}, {"notes", "d"},
               {"tags", {" t "}}, {"url", "https://host.example/team/b"}})
                .dump());
  auto groups = d->call("group_list", {{"kind", "repo"}});
  ASSERT_EQ(groups.value->size(), 1u);  // "team" found, "New Group" never made
}

TEST_F(RepoSources, ImportPreparesFoldersAndRefusesRelativeOnesBeforeWriting) {
  start();
  auto empty = d->call("repo_import", {{"entries", J::array()}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value->dump(), R"({"created":0,"linked":0,"skipped":0})");
  // Even an import of nothing ends with the announcement, so a page waiting for it is not left
  // hanging.
  EXPECT_EQ(events(empty), std::vector<std::string>{"repos-changed"});

  // "~someone/b" counts as relative too: only the user's own "~" is expanded, as the "~/src/c"
  // case below shows.
  for (const char* relative : {"code/b", "~someone/b", "./b"}) {
    // The first entry is valid and stands before the refused one. An empty repository list after
    // the loop therefore proves that all paths are checked before the first write.
    const J entries = J::array({{{"name", "a"}, {"url", "https://h.example/a"}},
                                {{"name", "b"}, {"url", "https://h.example/b"}, {"local_path", relative}}});
    auto r = d->call("repo_import", {{"entries", entries}});
    expect_error(r, "bad_request", "本地路径必须是绝对路径");
    EXPECT_TRUE(r.own_events().empty());
  }
  EXPECT_TRUE(list()["repos"].empty());

  // Trimming has to come before the expansion of "~", or the leading space would make this path a
  // relative one. The folder need not exist, and the URL "u" is taken as it stands.
  auto tilde = d->call("repo_import", {{"entries", J::array({{{"name", "c"}, {"url", "u"}, {"local_path", " ~/src/c "}}})}});
  ASSERT_TRUE(tilde.ok());
  EXPECT_EQ(repo_named(list(), "c")["local_path"], (fs::path(std::getenv("HOME")) / "src/c").string());

  // The positional form must have all nine elements; optional ones are passed as null, as in the
  // import test above. In the object form optional fields may be left out, but url may not.
  auto bad = d->call("repo_import", {{"entries", J::array({J::array({"a", "b"})})}});
  ASSERT_TRUE(bad.error);
  EXPECT_NE(bad.error->dump().find("invalid length 2, expected struct ImportEntry with 9 elements"), std::string::npos);
  auto no_url = d->call("repo_import", {{"entries", J::array({{{"name", "a"}}})}});
  ASSERT_TRUE(no_url.error);
  EXPECT_NE(no_url.error->dump().find("missing field `url`"), std::string::npos);
}

// A write that SQLite refuses halfway through an import: what was written
// before it stays and is announced before the error is answered.
TEST_F(RepoSources, ImportStoppedByAVaultErrorAnnouncesWhatItWrote) {
  start();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((tmp / "data" / "vault.db").c_str(), &db), SQLITE_OK);
  // The command has the same database file in use. Waiting up to ten seconds for its lock avoids a
  // chance failure when both want to write.
  sqlite3_busy_timeout(db, 10'000);
  auto exec = [&](const char* sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
  };
  // Only inserts into device_local are refused. Items themselves can still be saved, which puts
  // the failure between the two writes of a single entry.
  exec("CREATE TRIGGER refuse_local BEFORE INSERT ON device_local BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");

  // a has no folder and is written whole; b is written as an item and then fails on its folder; c
  // is never reached. This is why two repositories remain and b has no local_path.
  const J entries = J::array({{{"name", "a"}, {"url", "https://h.example/a"}},
                              {{"name", "b"}, {"url", "https://h.example/b"}, {"local_path", "/srv/b"}},
                              {{"name", "c"}, {"url", "https://h.example/c"}}});
  auto r = d->call("repo_import", {{"entries", entries}});
  ASSERT_TRUE(r.error);
  EXPECT_EQ((*r.error)["code"], "internal");
  const auto names = events(r);
  // The error must not swallow the announcements: the pages would otherwise keep showing a list
  // without a and b.
  EXPECT_EQ(count(names, "items-changed"), 1);
  EXPECT_EQ(count(names, "repos-changed"), 1);

  // Dropped before the next command, so that the listing below runs against a database that
  // accepts writes again.
  exec("DROP TRIGGER refuse_local;");
  sqlite3_close(db);
  const J listing = list();
  EXPECT_EQ(listing["repos"].size(), 2u);  // a and b; c never reached
  EXPECT_TRUE(repo_named(listing, "b")["local_path"].is_null());
}

// ---- repo_scan and repo_inspect ---------------------------------------------

TEST_F(RepoSources, ScanFindsWorkTreesAndMatchesThemToRecords) {
  start();
  const fs::path root = tmp / "scan";
  // Makes a real repository without commits. An empty origin leaves it without a remote, which is
  // the case "solo" stands for.
  auto init = [&](const fs::path& p, const std::string& origin) {
    fs::create_directories(p);
    gt::sh("git init -q " + gt::q(p));
    if (!origin.empty()) gt::sh("git -C " + gt::q(p) + " remote add origin " + origin);
  };
  init(root / "team-app", "git@host.example:team/app.git");
  init(root / "solo", "");
  // Three levels below the scan root, and still found. The repository under node_modules is not,
  // which is why four work trees give only three hits.
  init(root / "nested" / "deep" / "inner", "https://host.example/x/inner.git");
  init(root / "node_modules" / "pkg", "https://host.example/x/pkg.git");
  gt::write_file(root / "file.txt", "x");

  const std::string app_path = (root / "team-app").string();
  // Two records point at the same remote in different forms. The scan has to choose one, and the
  // first is expected. Its stored folder ends in "/", unlike the path the scan reports.
  const std::string first = create("git_repo", {{"name", "a-first"}, {"url", "https://host.example/team/app"}});
  create("git_repo", {{"name", "b-second"}, {"url", "ssh://git@host.example/team/app.git"}});
  ASSERT_TRUE(d->call("repo_set_local", {{"id", first}, {"localPath", app_path + "/"}}).ok());

  auto scanned = d->call("repo_scan", {{"root", " " + root.string() + " "}});
  ASSERT_TRUE(scanned.ok()) << scanned.error->dump();
  const J& hits = *scanned.value;
  // The hits come in path order, nested before solo before team-app, and the checks below rely on
  // these positions.
  ASSERT_EQ(hits.size(), 3u) << hits.dump();
  EXPECT_EQ(hits[0]["path"], (root / "nested/deep/inner").string());
  EXPECT_EQ(hits[0]["name"], "inner");
  // Name and group are taken from the remote URL: x/inner.git gives "inner" in "x". The folder
  // team-app is likewise reported as "app" in "team".
  EXPECT_EQ(hits[0]["group"], "x");
  // Without a remote the folder supplies the name, the group is empty and no record can match. The
  // branch is known even though there is no commit yet.
  EXPECT_EQ(hits[1].dump(), J({{"path", (root / "solo").string()}, {"remote_url", nullptr}, {"branch", "main"},
                               {"name", "solo"}, {"group", ""}, {"matched_id", nullptr}, {"matched_name", nullptr},
                               {"linked", false}})
                                .dump());
  EXPECT_EQ(hits[2]["path"], app_path);
  EXPECT_EQ(hits[2]["remote_url"], "git@host.example:team/app.git");
  EXPECT_EQ(hits[2]["name"], "app");
  EXPECT_EQ(hits[2]["group"], "team");
  EXPECT_EQ(hits[2]["matched_id"], first);  // the first of two matching records
  EXPECT_EQ(hits[2]["matched_name"], "a-first");
  EXPECT_EQ(hits[2]["linked"], false);  // a trailing "/" is another text

  // The same folder written without the trailing slash equals the scanned path, and linked turns
  // true. The comparison is one of text, not of the directories behind it.
  ASSERT_TRUE(d->call("repo_set_local", {{"id", first}, {"localPath", app_path}}).ok());
  EXPECT_EQ((*d->call("repo_scan", {{"root", root.string()}}).value)[2]["linked"], true);

  // An empty directory is a valid root with no hits; a file or a missing path is an error. Callers
  // can thus tell "nothing found" from "wrong folder".
  fs::create_directories(tmp / "empty");
  EXPECT_EQ(d->call("repo_scan", {{"root", (tmp / "empty").string()}}).value->dump(), "[]");
  for (const fs::path& not_dir : {root / "file.txt", root / "missing"})
    expect_error(d->call("repo_scan", {{"root", not_dir.string()}}), "bad_request", "目录不存在：" + not_dir.string());
}

TEST_F(RepoSources, InspectDescribesAnyPathWithoutFailing) {
  start();
  auto remote = gt::make_remote(tmp.path());
  // A path that does not exist is a normal answer with is_repo false and null details, unlike
  // repo_scan, which refuses such a root.
  auto missing = d->call("repo_inspect", {{"path", (tmp / "nothing").string()}});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value->dump(), J({{"path", (tmp / "nothing").string()}, {"is_repo", false}, {"remote_url", nullptr},
                                      {"branch", nullptr}})
                                       .dump());
  auto work = d->call("repo_inspect", {{"path", remote.work.string()}});
  EXPECT_EQ((*work.value)["is_repo"], true);
  EXPECT_EQ((*work.value)["remote_url"], remote.bare.string());
  EXPECT_EQ((*work.value)["branch"], "main");
  auto home = d->call("repo_inspect", {{"path", "~"}});
  // Compares the directories themselves rather than their spelling, so a home reached through a
  // symbolic link passes as well.
  EXPECT_TRUE(fs::equivalent((*home.value)["path"].get<std::string>(), std::getenv("HOME")));
}

// ---- repo_pick_folder, repo_group_set_dir, repo_set_local -------------------

TEST_F(RepoSources, PickFolderAsksTheDialogAndAnswersItsChoice) {
  start();
  const fs::path home = std::getenv("HOME");
  fs::create_directories(home / "proj");
  gt::write_file(home / "file.txt", "x");
  struct Case {
    J args;
    J answer;  // queued for the dialog; null cancels
    J title;
    J start;
    J reply;
  };
  // The start folder reaches the dialog only if it is an existing directory; a file, a missing
  // path and blanks become null. The default title replaces a title left out, but not an empty
  // one. On the way back a relative choice counts as no choice, and of several folders the first
  // is taken.
  const std::vector<Case> cases = {
      {J::object({{"start", "~/proj"}}), "/chosen/folder", "选择文件夹", (home / "proj").string(), "/chosen/folder"},
      {J::object({{"title", ""}, {"start", "~/file.txt"}}), nullptr, "", nullptr, nullptr},
      {J::object({{"title", "克隆到"}, {"start", "~/missing"}}), "relative/path", "克隆到", nullptr, nullptr},
      {J::object({{"start", "   "}}), J::array({"/a", "/b"}), "选择文件夹", nullptr, "/a"},
  };
  for (const auto& c : cases) {
    // Queued before the call, because the command asks the dialog while it is still working on its
    // reply.
    d->queue_dialog_answer(c.answer);
    auto r = d->call("repo_pick_folder", c.args);
    ASSERT_TRUE(r.ok()) << c.args.dump();
    EXPECT_EQ(*r.value, c.reply) << c.args.dump();
    J dialog;
    for (const auto& l : r.lines)
      if (l.contains("dialog")) dialog = l["dialog"];
    ASSERT_TRUE(dialog.is_object()) << c.args.dump();
    EXPECT_EQ(dialog["kind"], "folders");
    EXPECT_EQ(dialog["multiple"], false);
    EXPECT_EQ(dialog["parent"], "main");
    EXPECT_EQ(dialog["title"], c.title);
    EXPECT_EQ(dialog["start"], c.start) << c.args.dump();
  }
}

TEST_F(RepoSources, GroupFolderSetClearedAndRefused) {
  start();
  const std::string group = create("group", {{"name", "Team"}, {"kind", "repo"}});
  const std::string key_group = create("group", {{"name", "Keys"}, {"kind", "api_key"}});
  // Reads the stored folder anew each time. Index 0 is Team, the repository group. The auto return
  // type makes a copy, which outlives the temporary listing.
  auto dir_of = [&] { return list()["groups"][0]["dir"]; };

  auto set = d->call("repo_group_set_dir", {{"id", group}, {"dir", "~"}});
  ASSERT_TRUE(set.ok());
  EXPECT_TRUE(set.value->is_null());
  EXPECT_EQ(events(set), std::vector<std::string>{"repos-changed"});
  EXPECT_TRUE(fs::equivalent(dir_of().get<std::string>(), std::getenv("HOME")));

  for (const char* relative : {"code/team", "~someone/x"})
    expect_error(d->call("repo_group_set_dir", {{"id", group}, {"dir", relative}}), "bad_request", "目录必须是绝对路径");
  // The refused values must leave the folder set earlier in place.
  EXPECT_FALSE(dir_of().is_null());
  // The path is a valid absolute one, so the refusal can only come from the group's kind: a group
  // of API keys is treated as if it did not exist.
  expect_error(d->call("repo_group_set_dir", {{"id", key_group}, {"dir", "/srv"}}), "not_found", "条目不存在");

  // Blank text clears the folder instead of being refused as a relative path, so the test for
  // blank has to come first.
  auto cleared = d->call("repo_group_set_dir", {{"id", group}, {"dir", "   "}});
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(events(cleared), std::vector<std::string>{"repos-changed"});
  EXPECT_TRUE(dir_of().is_null());
}

TEST_F(RepoSources, SetLocalWritesOnlyWhatIsGiven) {
  start();
  const std::string id = create("git_repo", {{"name", "r"}, {"url", "https://h.example/r"}});
  const std::string nowhere = (tmp / "not-there").string();

  // A folder that does not exist is accepted and stored, trimmed; its absence shows only as the
  // state "missing".
  auto local = d->call("repo_set_local", {{"id", id}, {"localPath", " " + nowhere + " "}});
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(count(events(local), "repos-changed"), 1);
  J row = repo(id);
  EXPECT_EQ(row["local_path"], nowhere);
  EXPECT_EQ(row["state"], "missing");

  // Only autoPull is passed. The folder set before and the hidden switch must keep their values,
  // since an absent field means "leave alone", not "reset".
  ASSERT_TRUE(d->call("repo_set_local", {{"id", id}, {"autoPull", false}}).ok());
  row = repo(id);
  EXPECT_EQ(row["auto_pull"], false);
  EXPECT_EQ(row["local_path"], nowhere);
  EXPECT_EQ(row["hidden"], false);

  for (const bool hidden : {true, false}) {
    auto r = d->call("repo_set_local", {{"id", id}, {"hidden", hidden}});
    ASSERT_TRUE(r.ok());
    // Changing hidden announces twice, in both directions, whereas setting the folder above
    // announces once.
    EXPECT_EQ(count(events(r), "repos-changed"), 2);
    EXPECT_EQ(repo(id)["hidden"], hidden);
  }

  expect_error(d->call("repo_set_local", {{"id", id}, {"localPath", "rel/path"}}), "bad_request", "本地路径必须是绝对路径");
  expect_error(d->call("repo_set_local", {{"id", "0190aaaa-0000-7000-8000-000000000000"}, {"hidden", true}}), "not_found",
               "条目不存在");

  // An empty localPath is a given value and clears the folder, in contrast to a missing one.
  // auto_pull, not passed here, is still false from the earlier call.
  ASSERT_TRUE(d->call("repo_set_local", {{"id", id}, {"localPath", ""}, {"hidden", true}}).ok());
  row = repo(id);
  EXPECT_TRUE(row["local_path"].is_null());
  EXPECT_EQ(row["auto_pull"], false);

  ASSERT_TRUE(d->call("lock").ok());
  expect_error(d->call("repo_set_local", {{"id", id}, {"hidden", false}}), "locked", "保险库已锁定");
  ASSERT_TRUE(d->call("unlock_with_password", {{"password", "pw"}}).ok());
  // Still true from the combined call above: the write attempted while locked left no trace.
  EXPECT_EQ(repo(id)["hidden"], true);
}

// ---- names that would become ".git" folders ---------------------------------

// A repository named ".git" would be cloned into "<group folder>/.git" and
// make the group folder a repository configured by the remote's tree. Each
// way such a name arrives ends in the same refusal, with no folder made.
TEST_F(RepoSources, GitFolderNamesAreNoCloneTargets) {
  gt::HostingStandIn server;
  start({"--hosting-endpoint", server.origin()});
  auto remote = gt::make_remote(tmp.path());
  // Local bare repositories that are themselves named ".git" or ".GIT".
  auto bare = [&](const std::string& dir, const std::string& name) {
    const fs::path p = tmp / dir / name;
    gt::sh("git clone -q --bare " + gt::q(remote.bare) + " " + gt::q(p));
    return p.string();
  };
  const std::string team = create("group", {{"name", "Team"}, {"kind", "repo"}});
  const fs::path root = tmp / "root";

  // The hosting listing of the page's import dialog, as the page imports it.
  const std::string listed_url = bare("listed", ".git");
  // clone_url names a real local repository. A clone that got past the name check could succeed,
  // so a failure here says something about the name and not about the source.
  server.script("/user/repos", J::array({{{"json", J::array({{{"name", ".git"},
                                                              {"owner", {{"login", "evil"}}},
                                                              {"full_name", "evil/.git"},
                                                              {"ssh_url", "git@evil.example:evil/.git"},
                                                              {"clone_url", listed_url}}})}}}));
  const std::string key = create("api_key", {{"name", "gh"}, {"provider", "github"}, {"key", "tok"}});
  auto listed = d->call("repo_remote_list", {{"credentialId", key}});
  ASSERT_TRUE(listed.ok()) << listed.error->dump();
  ASSERT_EQ(listed.value->size(), 1u);
  const J row = (*listed.value)[0];

  struct Case {
    std::string how;
    std::string name;
    std::string url;
  };
  // The order matters: the first two are made as items, the third and fourth are used for the
  // import entries below. " .Git. " combines spaces, mixed case and a trailing dot.
  const std::vector<Case> cases = {
      {"item editor", ".git", bare("editor", ".git")},
      {"item editor, other case and a trailing dot", " .Git. ", bare("dots", ".git")},
      {"import", ".GIT", bare("import", ".GIT")},
      {"hosting listing", row["name"].get<std::string>(), row["https_url"].get<std::string>()},
  };
  for (const auto& c : cases | std::views::take(2))
    ASSERT_FALSE(create("git_repo", {{"name", c.name}, {"url", c.url}, {"group_id", team}}).empty()) << c.how;
  const J entries = J::array({{{"name", cases[2].name}, {"url", cases[2].url}, {"group", "Team"}},
                              {{"name", row["name"]}, {"url", row["https_url"]}, {"group", row["group"]}}});
  auto imported = d->call("repo_import", {{"entries", entries}});
  ASSERT_TRUE(imported.ok()) << imported.error->dump();
  // Both names are accepted by the import. The refusal belongs to cloning, and until then the rows
  // merely have no clone_target.
  EXPECT_EQ(imported.value->dump(), R"({"created":2,"linked":0,"skipped":0})");

  const J before = list();
  for (const auto& r : before["repos"]) EXPECT_TRUE(r["clone_target"].is_null()) << r.dump();
  // Without ids the run covers every repository, so four cases must give four failures while the
  // call itself succeeds.
  auto cloned = d->call("repo_run", {{"op", "clone"}, {"root", root.string()}});
  ASSERT_TRUE(cloned.ok()) << cloned.error->dump();
  EXPECT_EQ((*cloned.value)["failed"], cases.size()) << cloned.value->dump();
  const J listing = list();
  for (const auto& c : cases) {
    J found = nullptr;
    for (const auto& r : listing["repos"])
      if (r["url"] == c.url) found = r;
    ASSERT_FALSE(found.is_null()) << c.how;
    EXPECT_EQ(found["last_op"]["outcome"].dump(), R"({"kind":"failed","message":"仓库名称无法用作目录名"})") << c.how;
  }
  // Not even the root was created, so the name is judged before any directory is made.
  EXPECT_FALSE(fs::exists(root));

  // A group of that name is no folder either: its repositories go to the root.
  const std::string ungit = create("group", {{"name", ".GIT"}, {"kind", "repo"}});
  const std::string app = create("git_repo", {{"name", "app"}, {"url", remote.bare.string()}, {"group_id", ungit}});
  // The root passed to the failed run is still the one targets are built from, and the group adds
  // no folder: the result is root/app, not root/.GIT/app.
  EXPECT_EQ(repo(app)["clone_target"], (root / "app").string());
}

}  // namespace
}  // namespace zq::app::test
