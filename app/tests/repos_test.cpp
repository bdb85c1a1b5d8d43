// Repository records, the hub and batches, in-process over a real vault and
// real git with local bare repositories; the clock, the git check, the
// menu bar and the waits are stood in where the test needs them.

#include <atomic>
#include <thread>

#include <zq/app/clock.hpp>
#include <zq/app/groups.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/repos.hpp>
#include <zq/core/vault.hpp>

#include "../../gitops/tests/test_support.hpp"
#include "items_fixture.hpp"

namespace zq::app::test::repos_test {
namespace {

using namespace repos;
using gitops::ops::Outcome;
using gitops::ops::SkipReason;
namespace gt = gitops::testing;

// Gathers emitted events in order so a test can compare the names and payloads it saw. The mutex
// is needed because the fetch thread can run a pass, and so emit, while the test thread calls
// take.
class Events : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    // The name arrives as a view, so it is copied into a string that outlives the call.
    all_.emplace_back(std::string(name), payload);
  }
  // Hands over what has gathered and leaves an empty list, in one step under the lock, so no event
  // is lost or seen twice. Several tests call it just to drop the events of their setup before the
  // step they check.
  std::vector<std::pair<std::string, Json>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(all_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> all_;
};

// Counts refreshes instead of drawing anything. The count shows when the hub calls the hook and
// when it holds back because nothing changed.
struct Tray : TrayHook {
  std::atomic<int> refreshes{0};
  void refresh() override { ++refreshes; }
};

// Counts pokes. The clone test relies on the count rising once for a batch that recorded a folder,
// and staying put for one that recorded none.
struct Secrets : SecretHook {
  std::atomic<int> pokes{0};
  void poke() override { ++pokes; }
};

// Time stands still at 1,000,000 ms until a test adds to it, so stored times can be compared for
// equality instead of within a tolerance.
struct Clock : WallClock {
  std::atomic<std::int64_t> now{1'000'000};
  std::int64_t now_ms() override { return now; }
};

struct ReposTest : ::testing::Test, ItemsFixture {
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<Tray> tray = std::make_shared<Tray>();
  std::shared_ptr<Secrets> secrets = std::make_shared<Secrets>();
  std::shared_ptr<Clock> clock = std::make_shared<Clock>();
  // Counts calls of the version check, which tells a kept answer from a fresh one; git_present
  // picks what the next call answers.
  std::atomic<int> git_checks{0};
  std::atomic<bool> git_present{true};
  std::shared_ptr<RepoHub> h;
  gt::TempDir tmp;

  void SetUp() override {
    // Comes first because repo_root below is built from HOME as the environment holds it at that
    // moment.
    gt::use_private_home();
    f.create_vault();
    f.app.set_event_sink(events);
    f.app.registry().put<TrayHook>(tray);
    f.app.registry().put<SecretHook>(secrets);
    f.app.registry().put<WallClock>(clock);
    // A minute is far longer than the busy tests hold a repository, so a user job there ends its
    // wait through the release and not through the limit.
    use_hub(std::chrono::seconds(60));
    set([](Settings& s) { s.repo_root = (std::filesystem::path(std::getenv("HOME")) / "code").string(); });
  }

  // The hub (no repo-fetch thread: the tests run its passes themselves)
  // whose user jobs wait `busy_wait` for a busy repository.
  void use_hub(std::chrono::milliseconds busy_wait) {
    HubTiming timing;
    timing.busy_wait = busy_wait;
    // A short poll lets a waiting job notice a released repository within about 10 ms, which keeps
    // the busy tests quick.
    timing.busy_poll = std::chrono::milliseconds(10);
    // With an hour between passes, the timer does not add a pass of its own during a test; a pass
    // on the thread then comes from a poke.
    timing.pass_every = std::chrono::hours(1);
    // Reads git_present at the time of the call, so a test can make git appear or vanish without
    // building a new hub.
    timing.git_version = [this]() -> gitops::GitResult<std::string> {
      ++git_checks;
      if (!git_present) return std::unexpected(gitops::GitError::NotFound());
      return std::string("git version 2.39.5");
    };
    h = std::make_shared<RepoHub>(timing);
    // The same hub goes in under two types: callers that need its state look up RepoHub, others
    // find it through the RepoHook interface. Both entries must point to one object, or they would
    // act on different state.
    f.app.registry().put(h);
    f.app.registry().put<RepoHook>(h);
  }

  // Settings are changed under their own mutex, as other threads may be reading them.
  void set(const std::function<void(Settings&)>& change) {
    std::lock_guard lock(f.state->settings_mutex);
    change(f.state->settings);
  }

  std::string repo(const nlohmann::json& body) { return put(vault::ItemType::GitRepo, body); }
  // An absent value and an empty string are different inputs here, hence the optional. A failed
  // ASSERT leaves just this helper, so the calling test would carry on after it.
  void local(const std::string& id, std::string_view key, std::optional<std::string> v) {
    ASSERT_TRUE(vault().set_device_local(id, key, v));
  }
  // Goes through the real loader with its side effects: it converts legacy groups and updates the
  // hub's hidden set. It uses EXPECT because ASSERT cannot be used in a function that returns a
  // value; on failure the test continues with an empty list.
  std::vector<Repo> load() {
    auto r = repos::repos(f.app);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<Repo>{};
  }
  // Returns a copy taken under the hub's lock. The count check comes first because indexing the
  // map would create the entry. A repository without an entry therefore looks the same as one with
  // an empty entry.
  Live live(const std::string& id) {
    return h->with_state([&](HubState& s) { return s.live.count(id) ? s.live[id] : Live{}; });
  }
  std::vector<std::string> names(const std::vector<std::pair<std::string, Json>>& evs) {
    std::vector<std::string> out;
    for (const auto& e : evs) out.push_back(e.first);
    return out;
  }
  // Takes the two steps of a batch: make_jobs splits the chosen repositories into work to do and
  // outcomes already settled, and run_batch receives both, so the settled ones count in the
  // summary too. Without the flag it is a user batch.
  BatchSummary run(Op op, const std::vector<Repo>& chosen, bool background = false) {
    auto jobs = make_jobs(vault(), chosen, op, effective_root(f.app));
    return run_batch(f.app, op, std::move(jobs.jobs), jobs.decided, background);
  }
};

// ---- Records ----------------------------------------------------------------

TEST_F(ReposTest, LoadReadsTrimsSortsAndResolvesGroups) {
  // The names "y" and "Z" are picked for the sort: compared byte by byte, "Z" would come before
  // "y", but the expected order has y's repository first, so case must not matter. Repositories
  // without a group come before both.
  const std::string y = put(vault::ItemType::Group, {{"name", "y"}, {"kind", "repo"}});
  const std::string z = put(vault::ItemType::Group, {{"name", "Z"}, {"kind", "repo"}});
  const std::string keys = put(vault::ItemType::Group, {{"name", "Keys"}, {"kind", "api_key"}});
  const std::string c = repo({{"name", "c"}, {"url", "u"}, {"group_id", z}});
  // Spaces around a stored group id must not keep it from resolving.
  const std::string a = repo({{"name", "a"}, {"url", "u"}, {"group_id", " " + y + " "}});
  const std::string b = repo({{"name", "b"}, {"url", "  git@h.example:o/b.git \n"}, {"group_id", keys},
                              {"default_branch", "  "}, {"auth_ref", "\t"}, {"notes", "  one\ntwo \n"}});
  // A dangling group id and a url that is not a string leave the record loadable: it appears
  // without a group and with an empty url instead of failing the whole list.
  const std::string A = repo({{"name", "A"}, {"group_id", "no-such-group"}, {"url", 5}});
  local(y, kCloneDir, "");

  auto list = load();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, A);
  EXPECT_EQ(list[1].id, b);
  EXPECT_EQ(list[2].id, a);
  EXPECT_EQ(list[3].id, c);
  EXPECT_EQ(list[0].url, "");
  EXPECT_FALSE(list[0].group);
  EXPECT_FALSE(list[1].group);  // an API-key group is no repository group
  EXPECT_EQ(list[1].url, "git@h.example:o/b.git");
  EXPECT_EQ(list[1].notes, "one\ntwo");
  // Optional fields holding nothing but whitespace are read as absent, so later code need not tell
  // blank from unset.
  EXPECT_FALSE(list[1].default_branch);
  EXPECT_FALSE(list[1].auth_ref);
  ASSERT_TRUE(list[2].group);
  EXPECT_EQ(list[2].group->name, "y");
  EXPECT_FALSE(list[2].group->clone_dir);  // empty counts as none
}

// The switches compare against one exact value: "0" turns automatic pulling off and "1" hides.
// Other values, such as "false" and "true" in the third case, leave the defaults of pulling and
// shown. A local path counts once it is not empty.
TEST_F(ReposTest, DeviceLocalSwitches) {
  struct Case {
    std::optional<std::string> auto_pull, hidden, local_path;
    bool want_auto_pull, want_hidden, want_local;
  };
  const std::vector<Case> cases = {
      {"0", "1", "/x", false, true, true},
      {"1", "0", "", true, false, false},
      {"false", "true", std::nullopt, true, false, false},
      {"", "", std::nullopt, true, false, false},
      {std::nullopt, std::nullopt, std::nullopt, true, false, false},
  };
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ids.push_back(repo({{"name", "r" + std::to_string(i)}, {"url", "u"}}));
    local(ids.back(), kAutoPull, cases[i].auto_pull);
    local(ids.back(), kHidden, cases[i].hidden);
    local(ids.back(), kLocalPath, cases[i].local_path);
  }
  auto list = load();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Looks records up by id, since the loader returns them in its own sort order and not in the
    // order of creation.
    auto r = std::find_if(list.begin(), list.end(), [&](const Repo& x) { return x.id == ids[i]; });
    ASSERT_NE(r, list.end());
    EXPECT_EQ(r->auto_pull, cases[i].want_auto_pull) << i;
    EXPECT_EQ(r->hidden, cases[i].want_hidden) << i;
    EXPECT_EQ(r->local_path.has_value(), cases[i].want_local) << i;
  }
  // Loading also fills the hub's hidden set, which the update count uses. Of the five cases just
  // the first is hidden.
  EXPECT_EQ(h->with_state([](HubState& s) { return s.hidden; }), std::set<std::string>{ids[0]});
}

// Older records carry the group as text in "group"; loading turns that into a group record and a
// "group_id". The four records cover a name with spaces, a name beside an existing id, an empty
// name and a value that is no string.
TEST_F(ReposTest, LegacyGroupsMigrateOnceThroughTheLoader) {
  const std::string work = repo({{"name", "w"}, {"url", "u"}, {"group", " Work "}});
  const std::string kept_id = put(vault::ItemType::Group, {{"name", "Kept"}, {"kind", "repo"}});
  const std::string both = repo({{"name", "k"}, {"url", "u"}, {"group", "Work"}, {"group_id", kept_id}});
  const std::string blank = repo({{"name", "b"}, {"url", "u"}, {"group", ""}});
  const std::string number = repo({{"name", "n"}, {"url", "u"}, {"group", 5}});

  auto list = load();
  // Four records are rewritten and a group is created, yet listeners hear of it once.
  EXPECT_EQ(names(events->take()), std::vector<std::string>{"items-changed"});
  for (const auto& id : {work, both, blank, number}) EXPECT_FALSE(stored(id).contains("group")) << id;
  auto groups = app::groups::load(vault(), app::groups::GroupKind::repo);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);  // Kept and the new Work, nothing for the others
  const auto w = std::find_if(list.begin(), list.end(), [&](const Repo& r) { return r.id == work; });
  ASSERT_TRUE(w->group);
  EXPECT_EQ(w->group->name, "Work");
  // An id already present wins over the old text, so this record stays in Kept although its text
  // said "Work".
  EXPECT_EQ(stored(both)["group_id"], kept_id);
  EXPECT_FALSE(stored(blank).contains("group_id"));

  // The old field is gone after the first load, so a second one finds nothing to convert and must
  // stay silent; an event on each load could make listeners reload without end.
  load();
  EXPECT_TRUE(events->take().empty());
  auto again = migrate_legacy_groups(vault());
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(ReposTest, ExpandRootAndCloneTargets) {
  const std::filesystem::path home = repos::home();
  struct Case {
    std::string typed;
    std::string want;
  };
  // The tilde means home when it stands alone or before a slash or backslash; "~bob/x" is left as
  // typed. Joining home with an empty part adds a closing separator, so a lone "~" is expected to
  // end in one. Surrounding whitespace is dropped and relative paths stay relative.
  for (const Case& c : std::vector<Case>{{"~", (home / "").string()},
                                         {"~/code", (home / "code").string()},
                                         {"~//code", (home / "code").string()},
                                         {"~\\code", (home / "code").string()},
                                         {"~bob/x", "~bob/x"},
                                         {"  /abs/p \t", "/abs/p"},
                                         {"rel/p", "rel/p"},
                                         {"   ", ""}})
    EXPECT_EQ(expand(c.typed).string(), c.want) << c.typed;

  set([](Settings& s) { s.repo_root = "  "; });
  // A blank root counts like an unset one: both fall back to "code" below home.
  EXPECT_EQ(effective_root(f.app), home / "code");
  set([](Settings& s) { s.repo_root.reset(); });
  EXPECT_EQ(effective_root(f.app), home / "code");
  set([](Settings& s) { s.repo_root = "~/src"; });
  EXPECT_EQ(effective_root(f.app), home / "src");

  const std::filesystem::path root = "/r";
  Repo r;
  r.name = "My App";
  // A slash in a group name makes nested folders: root "/r", group "Client/Web" and name "My App"
  // give "/r/Client/Web/My App".
  r.group = RepoGroup{"g", "Client/Web", std::nullopt};
  EXPECT_EQ(clone_target(root, r), std::filesystem::path("/r/Client/Web/My App"));
  // A folder set on the group replaces both the root and the folders from the group's name, so the
  // result is "/f/My App" without "Client/Web".
  r.group->clone_dir = "/f";
  EXPECT_EQ(clone_target(root, r), std::filesystem::path("/f/My App"));
  r.group->name = "../../etc";  // a synced group name never leaves the root
  r.group->clone_dir.reset();
  EXPECT_EQ(clone_target(root, r)->parent_path().string().rfind("/r/", 0), 0u);
  // A recorded local path wins over root, group and name, and is used as it stands.
  r.local_path = "/mine";
  EXPECT_EQ(clone_target(root, r), std::filesystem::path("/mine"));
  r.local_path.reset();
  r.group.reset();
  // A name that yields no usable folder gives no target at all, and the caller must handle that;
  // make_jobs turns it into a failed outcome. "../../x" still yields one, reduced to a single
  // folder directly below the root.
  r.name = "..";
  EXPECT_FALSE(clone_target(root, r));
  r.name = "../../x";
  EXPECT_EQ(clone_target(root, r)->parent_path(), root);
  // Never a ".git" below the root: it would make its parent a repository.
  r.name = ".GIT";
  // The comparison ignores case, since on file systems that do so ".GIT" and ".git" are the same
  // folder.
  EXPECT_FALSE(clone_target(root, r));
  r.name = "app";
  r.group = RepoGroup{"g", "a/.git/b", std::nullopt};
  // Inside a group path the ".git" part is dropped and the rest kept, so "a/.git/b" becomes "a/b";
  // as the repository's own name it leaves no target.
  EXPECT_EQ(clone_target(root, r), std::filesystem::path("/r/a/b/app"));
}

TEST_F(ReposTest, CredentialOnlyForTheKeysOwnHost) {
  auto key = [&](const std::string& provider, const std::string& k, std::optional<std::string> base = std::nullopt) {
    nlohmann::json body = {{"name", "k"}, {"provider", provider}, {"key", k}};
    if (base) body["base_url"] = *base;
    return put(vault::ItemType::ApiKey, body);
  };
  // Provider names match without regard to case and the key is trimmed: " tok " must come out as
  // "tok" below.
  const std::string gh = key("GitHub", " tok ");
  const std::string gl = key("gitlab", "tok");
  const std::string gitee = key("gitee", "tok");
  const std::string self = key("gitlab", "tok", "https://git.corp.example/api/v4");
  const std::string local = key("gitlab", "tok", "http://127.0.0.1:8929/api/v4");
  const std::string blank = key("github", "  ");
  // Git's credential exchange is made of lines of the form key=value, so a token with a line break
  // would be read as a second attribute. Such a key gives no credential instead of a shortened
  // one.
  const std::string newline = key("github", "tok\nusername=evil");
  const std::string gone = key("github", "tok");
  ASSERT_TRUE(vault().delete_item(gone));
  // The reference must name an API key. A note with the same fields gives nothing, like a deleted
  // item or an unknown id.
  const std::string note = put(vault::ItemType::Note, {{"title", "n"}, {"provider", "github"}, {"key", "tok"}});

  struct Case {
    std::string url;
    std::optional<std::string> ref;
    std::optional<std::string> user;  // none: no credential
  };
  // The user name follows the provider: "x-access-token" for GitHub and "oauth2" for GitLab. Gitee
  // has none here, so its key gives no credential. Hosts are compared whole and without regard to
  // case, so "github.com.evil.example" does not pass as "github.com".
  const std::vector<Case> cases = {
      {"https://github.com/o/r.git", gh, "x-access-token"},
      {"https://GitHub.com/o/r.git", gh, "x-access-token"},
      {"https://gitlab.com/o/r.git", gl, "oauth2"},
      {"https://git.corp.example/o/r.git", self, "oauth2"},
      {"git@github.com:o/r.git", gh, std::nullopt},         // SSH never
      {"https://github.com/o/r.git", std::nullopt, std::nullopt},
      {"https://evil.example/o/r.git", gh, std::nullopt},   // another host
      {"https://github.com.evil.example/r", gh, std::nullopt},
      {"https://gitlab.com/o/r.git", self, "oauth2"},
      {"https://git.corp.example/o/r.git", gl, std::nullopt},
      {"https://gitee.com/o/r.git", gitee, std::nullopt},
      {"https://github.com/o/r.git", blank, std::nullopt},
      {"https://github.com/o/r.git", newline, std::nullopt},
      {"https://github.com/o/r.git", gone, std::nullopt},
      {"https://github.com/o/r.git", note, std::nullopt},
      {"https://github.com/o/r.git", std::string("no-such-item"), std::nullopt},
      // The token never travels in clear, save to this machine.
      {"http://github.com/o/r.git", gh, std::nullopt},
      {"HTTP://gitlab.com/o/r.git", gl, std::nullopt},
      {"http://git.corp.example/o/r.git", self, std::nullopt},
      {"http://127.0.0.1:8929/o/r.git", local, "oauth2"},
  };
  for (const auto& c : cases) {
    auto cred = credential_for(vault(), c.url, c.ref);
    EXPECT_EQ(cred.has_value(), c.user.has_value()) << c.url << " " << c.ref.value_or("-");
    // Looks inside when a credential is both present and expected; a mismatch was already reported
    // by the line above, and reading an empty optional would be undefined.
    if (cred && c.user) {
      EXPECT_EQ(cred->username, *c.user);
      EXPECT_EQ(std::string(cred->password.view()), "tok");
      // The scope starts with the scheme of the repository's own url, which keeps a credential for
      // plain http on this machine apart from https ones.
      EXPECT_EQ(cred->scope.find(c.url.starts_with("http://") ? "http://" : "https://"), 0u);
    }
  }
}

TEST_F(ReposTest, ProbeWithoutGitForFoldersThatAreNoRepositories) {
  // An absent folder and a plain folder are two different answers, and neither is an error: the
  // second has no status and no error text.
  EXPECT_EQ(probe(tmp / "none").state, LocalState::missing);
  std::filesystem::create_directories(tmp / "plain");
  const Probe p = probe(tmp / "plain");
  EXPECT_EQ(p.state, LocalState::not_repo);
  EXPECT_FALSE(p.status);
  EXPECT_FALSE(p.error);
}

// ---- Hub --------------------------------------------------------------------

TEST_F(ReposTest, UpdatesTrayAndProgressPayload) {
  // The update count takes repositories that are behind and not hidden. Here "shown" and "deleted"
  // count, giving 2; the hidden one, the one that is even and the one without a status do not.
  RepoStatus behind;
  behind.behind = 2;
  const std::string shown = repo({{"name", "s"}, {"url", "u"}});
  const std::string hidden = repo({{"name", "h"}, {"url", "u"}});
  local(hidden, kHidden, "1");
  // Needed before the count: it is the load that carries the hidden switch from the vault into the
  // hub's set.
  load();
  h->with_state([&](HubState& s) {
    s.live[shown].status = behind;
    s.live[hidden].status = behind;
    s.live["deleted"].status = behind;  // counted until the list prunes it
    s.live["even"].status = RepoStatus{};
    s.live["unknown"] = Live{};
  });
  EXPECT_EQ(h->updates(), 2u);
  // The hub remembers the count it last announced. The second call finds 2 again and leaves the
  // hook alone; erasing "deleted" lowers the count to 1, so the next call reaches it.
  h->refresh_tray(f.app);
  h->refresh_tray(f.app);
  EXPECT_EQ(tray->refreshes, 1);
  h->with_state([&](HubState& s) { s.live.erase("deleted"); });
  h->refresh_tray(f.app);
  EXPECT_EQ(tray->refreshes, 2);

  events->take();
  // An id without an entry emits nothing, while an entry about which nothing is known emits a
  // payload full of nulls.
  emit_live(f.app, "no-entry");
  EXPECT_TRUE(events->take().empty());
  emit_live(f.app, "unknown");
  auto evs = events->take();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].first, "repo-progress");
  // Compares the whole text, so the order of the keys counts as well as the fact that unknown
  // values are sent as null and not left out.
  EXPECT_EQ(evs[0].second.dump(),
            R"({"id":"unknown","status":null,"state":null,"error":null,"last_op":null,"running":null,"checked_at":null})");
}

TEST_F(ReposTest, GitVersionKeptAfterFirstSuccessAndLockedLoadKeepsHidden) {
  git_present = false;
  auto missing = ensure_git(f.app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "git_missing");
  EXPECT_EQ(missing.error().message, gitops::GitError::NotFound().message());
  git_present = true;
  EXPECT_TRUE(ensure_git(f.app));
  EXPECT_TRUE(ensure_git(f.app));
  // Three calls, two checks: the failure was not kept, so the second call asked again, and the
  // third was answered from the success. Git installed while the app runs is thus found without a
  // restart.
  EXPECT_EQ(git_checks, 2);

  const std::string id = repo({{"name", "h"}, {"url", "u"}});
  local(id, kHidden, "1");
  load();
  // A load that fails must leave the hidden set as it was. Emptying it would bring hidden
  // repositories back into the update count while the vault is locked.
  vault().lock();
  auto r = repos::repos(f.app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "locked");
  EXPECT_EQ(h->with_state([](HubState& s) { return s.hidden.size(); }), 1u);
}

TEST_F(ReposTest, RefreshStatusKeepsOperationsAndAnnouncesEvenNothing) {
  // Even an empty list announces the change and refreshes the tray, so a listener waiting for the
  // end of a refresh is not left waiting.
  refresh_status(f.app, {});
  EXPECT_EQ(names(events->take()), std::vector<std::string>{"repos-changed"});
  EXPECT_EQ(tray->refreshes, 1);

  auto remote = gt::make_remote(tmp.path());
  const std::string id = repo({{"name", "r"}, {"url", remote.bare.string()}});
  local(id, kLocalPath, remote.work.string());
  const std::string gone = repo({{"name", "g"}, {"url", "u"}});
  local(gone, kLocalPath, (tmp / "nowhere").string());
  // Seeds an entry as if an operation were running. The refresh must replace state, status and the
  // old error but leave running and last_op, which belong to the operations.
  h->with_state([&](HubState& s) {
    s.live[id].running = Op::pull;
    s.live[id].last_op = LastOp{Op::fetch, Outcome::fetched(), 5};
    s.live[id].error = "old";
  });
  refresh_status(f.app, load());
  const Live l = live(id);
  EXPECT_EQ(l.state, LocalState::ok);
  ASSERT_TRUE(l.status);
  EXPECT_EQ(l.status->branch, "main");
  EXPECT_FALSE(l.error);
  EXPECT_EQ(l.running, Op::pull);
  ASSERT_TRUE(l.last_op);
  EXPECT_EQ(l.checked_at, clock->now.load());
  // A recorded folder that no longer exists is reported as a state of its own and does not stop
  // the others from being refreshed.
  EXPECT_EQ(live(gone).state, LocalState::missing);
}

TEST_F(ReposTest, ListPrunesAndShowsRowsWithoutGit) {
  git_present = false;
  const std::string g = put(vault::ItemType::Group, {{"name", "G"}, {"kind", "repo"}});
  put(vault::ItemType::Group, {{"name", "Empty"}, {"kind", "repo"}});
  const std::string cloned = repo({{"name", "c"}, {"url", "u"}, {"group_id", g}});
  const std::string fresh = repo({{"name", "f"}, {"url", "u"}});
  std::filesystem::create_directories(tmp / "plain");
  local(cloned, kLocalPath, (tmp / "plain").string());
  // Three entries for the pruning: "ghost" has no record and goes; "busy-ghost" has none either
  // but is kept while an operation is marked on it; the status of "fresh" is stale, as it has no
  // local folder.
  h->with_state([&](HubState& s) {
    s.live["ghost"].status = RepoStatus{};
    s.live["busy-ghost"].running = Op::clone;
    s.live[fresh].status = RepoStatus{};
    s.live[fresh].state = LocalState::ok;
    s.live[fresh].running = Op::clone;
  });
  auto r = call("repo_list");
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_TRUE(r.value["git_version"].is_null());
  // Without git the call still succeeds and carries the reason beside the rows, so the list can be
  // shown.
  EXPECT_EQ(r.value["git_error"], gitops::GitError::NotFound().message());
  EXPECT_EQ(r.value["root"], (repos::home() / "code").string());
  EXPECT_EQ(r.value["home"], repos::home().string());
  EXPECT_TRUE(r.value["batch"].is_null());
  const auto& rows = r.value["repos"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], fresh);  // ungrouped first
  EXPECT_EQ(rows[0]["group"], "");
  EXPECT_TRUE(rows[0]["group_id"].is_null());
  // The entry said ok, but a repository without a local path shows neither status nor state. Its
  // running clone is still shown.
  EXPECT_TRUE(rows[0]["status"].is_null());
  EXPECT_TRUE(rows[0]["state"].is_null());
  EXPECT_EQ(rows[0]["running"], "clone");
  // The target is offered where there is something to clone; the row with a recorded folder below
  // has null instead.
  EXPECT_EQ(rows[0]["clone_target"], (repos::home() / "code" / "f").string());
  EXPECT_EQ(rows[1]["state"], "not_repo");
  EXPECT_TRUE(rows[1]["checked_at"].is_null());
  EXPECT_TRUE(rows[1]["clone_target"].is_null());
  EXPECT_EQ(rows[1]["group"], "G");
  // The number of keys in a row is fixed here, so adding or removing one means changing this too.
  EXPECT_EQ(rows[1].size(), 20u);
  const auto& groups = r.value["groups"];
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]["name"], "Empty");
  // Groups without repositories are listed with a count of 0. "dir" is the folder set on the
  // group, null here, while "effective_dir" is where its clones would go.
  EXPECT_EQ(groups[0]["count"], 0);
  EXPECT_TRUE(groups[0]["dir"].is_null());
  EXPECT_EQ(groups[1]["count"], 1);
  EXPECT_EQ(groups[1]["effective_dir"], (repos::home() / "code" / "G").string());
  h->with_state([&](HubState& s) {
    EXPECT_FALSE(s.live.contains("ghost"));
    EXPECT_TRUE(s.live.contains("busy-ghost"));
  });

  // Unlike the list, running and refreshing need git and are refused at the start with a code the
  // caller can test for. "merge" is refused as no known operation.
  auto refused = call("repo_run", {{"op", "pull"}});
  EXPECT_EQ(refused.code(), "git_missing");
  EXPECT_EQ(call("repo_refresh").code(), "git_missing");
  EXPECT_FALSE(call("repo_run", {{"op", "merge"}}).ok);
}

// ---- Batches ----------------------------------------------------------------

TEST_F(ReposTest, RecordKeepsTheUsersLastOperation) {
  struct Case {
    std::optional<Op> before;
    bool background;
    Outcome outcome;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {Op::pull, true, Outcome::fetched(), false},
      {Op::clone, true, Outcome::up_to_date(), false},
      {Op::pull, true, Outcome::skipped(SkipReason::busy, "b"), true},
      {Op::pull, true, Outcome::failed("x"), true},
      {Op::fetch, true, Outcome::fetched(), true},
      {std::nullopt, true, Outcome::fetched(), true},
      {Op::pull, false, Outcome::fetched(), true},
  };
  for (const auto& c : cases) {
    Live l;
    // The earlier outcome, updated(1) at time 1, equals none of the outcomes in the table, so
    // comparing outcomes afterwards shows whether the entry was replaced.
    if (c.before) l.last_op = LastOp{*c.before, Outcome::updated(1), 1};
    record(f.app, l, Op::fetch, c.outcome, c.background);
    ASSERT_TRUE(l.last_op);
    EXPECT_EQ(l.last_op->outcome == c.outcome, c.replaced);
    if (c.replaced) {
      EXPECT_EQ(l.last_op->at, clock->now.load());
    }
  }
}

TEST_F(ReposTest, SelectAndPreDecidedOutcomes) {
  // The names fix the sort order as "..", a, b, c, d, e, which the expected lists below follow.
  const std::string cloned = repo({{"name", "a"}, {"url", "u"}});
  const std::string no_pull = repo({{"name", "b"}, {"url", "u"}});
  const std::string hidden = repo({{"name", "c"}, {"url", "u"}});
  const std::string fresh = repo({{"name", "d"}, {"url", "u"}});
  const std::string dots = repo({{"name", ".."}, {"url", "u"}});
  const std::string no_url = repo({{"name", "e"}, {"url", " "}});
  local(cloned, kLocalPath, "/x/a");
  local(no_pull, kLocalPath, "/x/b");
  local(no_pull, kAutoPull, "0");
  local(hidden, kLocalPath, "/x/c");
  local(hidden, kHidden, "1");
  const auto list = load();
  auto ids = [](const std::vector<Repo>& v) {
    std::vector<std::string> out;
    for (const auto& r : v) out.push_back(r.id);
    return out;
  };
  // Without a list of ids the operation decides: clone takes what has no local folder; pull takes
  // cloned ones that are neither hidden nor switched off; fetch leaves out the hidden one but
  // keeps the one with automatic pulling off.
  EXPECT_EQ(ids(select(list, Op::clone, nullptr)), (std::vector<std::string>{dots, fresh, no_url}));
  EXPECT_EQ(ids(select(list, Op::pull, nullptr)), (std::vector<std::string>{cloned}));
  EXPECT_EQ(ids(select(list, Op::fetch, nullptr)), (std::vector<std::string>{cloned, no_pull}));
  // Ids chosen by the user override these filters: the hidden repository and the uncloned one are
  // both selected. The result keeps the order of the list, not that of the ids, and an unknown id
  // is dropped.
  const std::vector<std::string> wanted{fresh, hidden, "nobody"};
  EXPECT_EQ(ids(select(list, Op::pull, &wanted)), (std::vector<std::string>{hidden, fresh}));
  // An empty list of ids selects nothing, while a null pointer means no choice was made. Mixing
  // them up would turn an empty selection into a batch over everything suitable.
  const std::vector<std::string> none;
  EXPECT_TRUE(select(list, Op::pull, &none).empty());

  // Of the two selected, the hidden one has a folder and becomes a job; the uncloned one is
  // settled as skipped without starting git.
  auto pulls = make_jobs(vault(), select(list, Op::pull, &wanted), Op::pull, "/r");
  ASSERT_EQ(pulls.jobs.size(), 1u);
  EXPECT_EQ(pulls.jobs[0].target, "/x/c");
  ASSERT_EQ(pulls.decided.size(), 1u);
  EXPECT_EQ(pulls.decided[0].second, Outcome::skipped(SkipReason::not_cloned, "本机还没有 clone"));
  // Three are selected but one becomes a job, with target "/r/d". The name ".." gives no folder
  // and the url of one space is empty after trimming, so both fail beforehand, in the order of the
  // selection.
  auto clones = make_jobs(vault(), select(list, Op::clone, nullptr), Op::clone, "/r");
  ASSERT_EQ(clones.jobs.size(), 1u);
  EXPECT_EQ(clones.jobs[0].target, "/r/d");
  ASSERT_EQ(clones.decided.size(), 2u);
  EXPECT_EQ(clones.decided[0].second, Outcome::failed("仓库名称无法用作目录名"));
  EXPECT_EQ(clones.decided[1].second, Outcome::failed("没有远程地址"));
}

TEST_F(ReposTest, EmptyBatchStillOpensClosesAndAnnounces) {
  set([](Settings& s) { s.repo_concurrency = 0; });
  // With a concurrency setting of 0 and no jobs the batch must still come to an end.
  auto summary = run_batch(f.app, Op::pull, {}, {}, false);
  EXPECT_EQ(summary.to_json().dump(),
            R"({"op":"pull","total":0,"updated":0,"up_to_date":0,"fetched":0,"cloned":0,"linked":0,"skipped":0,"failed":0})");
  auto evs = events->take();
  // The first event opens the progress, the second closes it with the summary and a null progress,
  // and then the list is told to reload. Listeners depend on the closing event even when there was
  // nothing to do.
  ASSERT_EQ(names(evs), (std::vector<std::string>{"repo-batch", "repo-batch", "repos-changed"}));
  EXPECT_EQ(evs[0].second.dump(), R"({"progress":{"op":"pull","total":0,"done":0,"background":false},"summary":null})");
  EXPECT_TRUE(evs[1].second["progress"].is_null());
  EXPECT_EQ(evs[1].second["summary"]["total"], 0);
  EXPECT_FALSE(h->busy());
  EXPECT_EQ(secrets->pokes, 0);
}

TEST_F(ReposTest, BackgroundPasses) {
  auto remote = gt::make_remote(tmp.path());
  const std::string id = repo({{"name", "r"}, {"url", remote.bare.string()}});
  auto last_fetch = [&] { return h->with_state([](HubState& s) { return s.last_fetch_at; }); };

  // 0 minutes: never.
  set([](Settings& s) { s.repo_fetch_minutes = 0; });
  // Switched off, the pass stops before it notes a time or asks for git.
  background_fetch(f.app);
  EXPECT_FALSE(last_fetch());
  EXPECT_EQ(git_checks, 0);

  // Nothing cloned: the pass only notes the time, without a batch or an event.
  set([](Settings& s) { s.repo_fetch_minutes = 1; });
  background_fetch(f.app);
  EXPECT_EQ(last_fetch(), clock->now.load());
  EXPECT_TRUE(events->take().empty());

  // Within the interval nothing runs, however often poked; forget makes it due.
  local(id, kLocalPath, remote.work.string());
  // One minute is 60,000 ms; after 59,000 the next pass is not yet due.
  clock->now += 59'000;
  const int checks = git_checks;
  background_fetch(f.app);
  EXPECT_EQ(git_checks, checks);
  h->forget();
  EXPECT_FALSE(last_fetch());

  // Locked: ends at loading, the time stays as it was.
  vault().lock();
  // The time must stay unset here: if a pass that could load nothing noted it, the first fetch
  // after unlocking would wait a full interval.
  background_fetch(f.app);
  EXPECT_FALSE(last_fetch());
  EXPECT_TRUE(events->take().empty());
  f.unlock();

  // A cloned repository is fetched as a background batch.
  h->with_state([&](HubState& s) { s.live[id].last_op = LastOp{Op::pull, Outcome::up_to_date(), 7}; });
  background_fetch(f.app);
  EXPECT_EQ(last_fetch(), clock->now.load());
  auto evs = events->take();
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.front().second["progress"]["background"], true);
  EXPECT_EQ(evs.back().first, "repos-changed");
  const Live l = live(id);
  EXPECT_EQ(l.last_op->op, Op::pull);  // a quiet fetch keeps the user's pull
  EXPECT_EQ(l.state, LocalState::ok);
  EXPECT_FALSE(l.running);

  // A user batch running: no pass.
  h->forget();
  // Raises the count by hand as a running user batch would, and lowers it again below, since the
  // hub stays busy while it is above zero.
  h->with_state([](HubState& s) { ++s.foreground_batches; });
  EXPECT_TRUE(h->busy());
  background_fetch(f.app);
  EXPECT_FALSE(last_fetch());
  h->with_state([](HubState& s) { --s.foreground_batches; });
}

TEST_F(ReposTest, EachPokeRunsOnePassOnTheFetchThread) {
  set([](Settings& s) { s.repo_fetch_minutes = 1; });
  // Waits for the pass on the other thread by polling for its time, up to 500 times 10 ms, about
  // five seconds, so a pass that does not come fails the test instead of hanging it.
  auto noted = [&] {
    for (int i = 0; i < 500; ++i) {
      if (h->with_state([](HubState& s) { return s.last_fetch_at.has_value(); })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  h->start(f.app);  // waits an hour between passes unless poked
  EXPECT_EQ(git_checks, 0);
  h->poke();
  EXPECT_TRUE(noted());
  EXPECT_EQ(git_checks, 1);
  // Clears the noted time, without which noted() would return at once on the old value. It drops
  // the kept git version too, which is why the second pass raises the count to 2.
  h->forget();  // due again at once, at the next poke
  h->poke();
  EXPECT_TRUE(noted());
  EXPECT_EQ(git_checks, 2);
}

TEST_F(ReposTest, YieldingBackgroundBatchGivesUpItsJobs) {
  auto remote = gt::make_remote(tmp.path());
  const std::string a = repo({{"name", "a"}, {"url", remote.bare.string()}});
  const std::string b = repo({{"name", "b"}, {"url", remote.bare.string()}});
  local(a, kLocalPath, remote.work.string());
  local(b, kLocalPath, remote.work.string());

  // A foreground batch starting beside a background one makes it yield.
  h->with_state([](HubState& s) { s.background_batches = 1; });
  // An empty user batch is enough to raise the flag. The flag outlives it because the background
  // count is still 1.
  run_batch(f.app, Op::pull, {}, {}, false);
  EXPECT_TRUE(h->with_state([](HubState& s) { return s.yield_background; }));
  events->take();

  auto summary = run(Op::fetch, load(), true);
  // Jobs given up are left out of the summary but still count as done in the progress, so the bar
  // reaches 2 of 2 instead of stopping short. No last operation is recorded for them.
  EXPECT_EQ(summary.total, 0u);
  auto evs = events->take();
  Json last_progress;
  // Both kinds of batch event share a name; a null summary marks a progress event, and the last of
  // these holds the final count.
  for (const auto& [name, payload] : evs)
    if (name == "repo-batch" && payload["summary"].is_null()) last_progress = payload["progress"];
  EXPECT_EQ(last_progress["done"], 2);
  EXPECT_EQ(last_progress["total"], 2);
  EXPECT_FALSE(live(a).last_op);
  h->with_state([](HubState& s) {
    EXPECT_EQ(s.background_batches, 1u);  // only its own count is back
    s.background_batches = 0;
    s.yield_background = false;
  });
}

TEST_F(ReposTest, BusyRepositories) {
  auto remote = gt::make_remote(tmp.path());
  const std::string id = repo({{"name", "r"}, {"url", remote.bare.string()}});
  local(id, kLocalPath, remote.work.string());
  const auto list = load();
  h->with_state([&](HubState& s) { s.live[id].running = Op::fetch; });

  // A background job gives up at once and records the skip.
  auto bg = run(Op::fetch, list, true);
  EXPECT_EQ(bg.skipped, 1u);
  EXPECT_EQ(live(id).last_op->outcome, Outcome::skipped(SkipReason::busy, "已有其他操作在处理这个仓库"));
  EXPECT_EQ(live(id).running, Op::fetch);  // not its own to clear

  // A user job waits out the other operation (the hub's wait is a minute, so
  // only the release ends it), then runs.
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    h->with_state([&](HubState& s) { s.live[id].running.reset(); });
  });
  auto fg = run(Op::pull, list);
  other.join();
  EXPECT_EQ(fg.up_to_date, 1u);
  EXPECT_FALSE(live(id).running);

  // ...but not longer than its limit (none here, so no real wait).
  h->timing_for_tests().busy_wait = std::chrono::milliseconds(0);
  // Marked busy again; with a limit of 0 the user job is skipped too, and the mark it did not set
  // stays in place.
  h->with_state([&](HubState& s) { s.live[id].running = Op::fetch; });
  auto late = run(Op::pull, list);
  EXPECT_EQ(late.skipped, 1u);
  EXPECT_EQ(live(id).running, Op::fetch);
}

TEST_F(ReposTest, CloneRecordsFolderOrSaysWhyNot) {
  auto remote = gt::make_remote(tmp.path());
  set([&](Settings& s) { s.repo_root = (tmp / "root").string(); });
  const std::string ok = repo({{"name", "ok"}, {"url", remote.bare.string()}});
  // No repository exists at this path, so the clone fails; the batch goes on and still clones the
  // other.
  const std::string bad = repo({{"name", "bad"}, {"url", (tmp / "none.git").string()}});
  auto summary = run(Op::clone, load());
  EXPECT_EQ(summary.cloned, 1u);
  EXPECT_EQ(summary.failed, 1u);
  // The folder is written to the vault just for the clone that worked. A path recorded for the
  // failed one would make it count as cloned and keep it out of later clone batches.
  EXPECT_EQ(vault().device_local(ok, kLocalPath).value(), (tmp / "root" / "ok").string());
  EXPECT_FALSE(vault().device_local(bad, kLocalPath).value());
  EXPECT_EQ(live(ok).state, LocalState::ok);
  EXPECT_FALSE(live(bad).state);  // a failed clone is not probed
  EXPECT_EQ(secrets->pokes, 1);

  // The vault locks while a clone runs: the folder is cloned but cannot be
  // recorded, which the outcome says instead of claiming a clone.
  const std::string late = repo({{"name", "late"}, {"url", remote.bare.string()}});
  std::vector<Repo> chosen;
  for (auto& r : load())
    if (r.id == late) chosen.push_back(r);
  // The jobs are built while the vault is open, then it is locked before they run, so the clone
  // itself works and the recording of its path fails.
  auto jobs = make_jobs(vault(), chosen, Op::clone, effective_root(f.app));
  vault().lock();
  auto locked = run_batch(f.app, Op::clone, std::move(jobs.jobs), jobs.decided, false);
  EXPECT_EQ(locked.cloned, 0u);
  EXPECT_EQ(locked.failed, 1u);
  EXPECT_EQ(live(late).last_op->outcome, Outcome::failed("记录本地路径失败：保险库已锁定"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "root" / "late" / "README"));
  // No path was recorded, so no further poke is sent, although the folder is on disk.
  EXPECT_EQ(secrets->pokes, 1);
  f.unlock();

  // A later clone links the folder that stayed.
  auto linked = run(Op::clone, chosen);
  EXPECT_EQ(linked.linked, 1u);
  EXPECT_EQ(vault().device_local(late, kLocalPath).value(), (tmp / "root" / "late").string());
  EXPECT_EQ(secrets->pokes, 2);
}

}  // namespace
}  // namespace zq::app::test::repos_test
