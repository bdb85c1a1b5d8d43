// Repository operations with the real git against bare repositories in
// temporary folders.

#include <zq/gitops/ops.hpp>

#include <gtest/gtest.h>

#include <functional>

#include "test_support.hpp"

namespace zq::gitops::ops::ops_test {

inline void PrintTo(const Outcome& o, std::ostream* os) { *os << o.to_json(); }

namespace {
using testing::commit;
using testing::make_remote;
using testing::q;
using testing::Remote;
using testing::sh;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

std::string git_in(const fs::path& repo, const std::string& args) { return sh("git -C " + q(repo) + " " + args); }

// A bare remote with one commit, its seed clone and a clone "work" to act on.
struct Sandbox {
  TempDir dir;
  Remote remote = make_remote(dir.path());
  fs::path work = [this] {
    sh("git clone -q " + q(remote.bare) + " " + q(dir / "work"));
    return dir / "work";
  }();

  // A new commit on the remote's main, made from the seed clone.
  void upstream_commit(const std::string& file, const std::string& text) {
    commit(remote.work, file, text);
    sh("git -C " + q(remote.work) + " push -q origin main");
  }
};

class Ops : public ::testing::Test {
 protected:
  Sandbox box_;
  TempDir& dir_ = box_.dir;
  Remote& remote_ = box_.remote;
  fs::path& work_ = box_.work;
  void upstream_commit(const std::string& file, const std::string& text) { box_.upstream_commit(file, text); }
};

TEST(OpsPull, Table) {
  struct Case {
    const char* name;
    std::function<void(Sandbox&)> setup;
    Outcome want;
  };
  const Case cases[] = {
      {"uncommitted", [](Sandbox& t) {
         write_file(t.work / "README", "staged\n");
         git_in(t.work, "add README");
         write_file(t.work / "README", "and modified\n");
       }, Outcome::skipped(SkipReason::dirty, "有 2 个文件未提交")},
      {"conflicted", [](Sandbox& t) {
         commit(t.work, "other", "x\n");
         git_in(t.work, "checkout -q -b side HEAD~1");
         commit(t.work, "README", "side\n");
         git_in(t.work, "checkout -q main");
         commit(t.work, "README", "main\n");
         sh("git -C " + q(t.work) + " merge side >/dev/null 2>&1 || true");
         write_file(t.work / "other", "changed\n");  // modified too, but conflicts are named first
       }, Outcome::skipped(SkipReason::dirty, "有 1 个文件处于冲突状态")},
      {"untracked only", [](Sandbox& t) {
         write_file(t.work / "notes.txt", "mine\n");
         t.upstream_commit("a", "1\n");
       }, Outcome::updated(1)},
      {"fast-forward over two commits", [](Sandbox& t) {
         t.upstream_commit("a", "1\n");
         t.upstream_commit("b", "2\n");
       }, Outcome::updated(2)},
      {"up to date", [](Sandbox&) {}, Outcome::up_to_date()},
      {"diverged", [](Sandbox& t) {
         t.upstream_commit("a", "remote\n");
         commit(t.work, "b", "local\n");
       }, Outcome::skipped(SkipReason::diverged, "本地和远程各有新提交，无法快进")},
      {"would overwrite an untracked file", [](Sandbox& t) {
         t.upstream_commit("a", "remote\n");
         write_file(t.work / "a", "local\n");
       }, Outcome::skipped(SkipReason::dirty, "拉取会覆盖本地未提交的文件")},
      {"detached", [](Sandbox& t) { git_in(t.work, "checkout -q --detach"); },
       Outcome::skipped(SkipReason::detached, "不在任何分支上（游离 HEAD）")},
      {"no upstream", [](Sandbox& t) { git_in(t.work, "checkout -q -b topic"); },
       Outcome::skipped(SkipReason::no_upstream, "分支 topic 没有设置上游分支")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;  // each case gets a fresh remote and clone
    c.setup(box);
    const Outcome got = pull(box.work, Auth{});
    EXPECT_EQ(got, c.want) << got.to_json();
    ++n;
  }
  EXPECT_EQ(n, 9);
}

TEST_F(Ops, PullAndFetchPreconditions) {
  const fs::path nowhere = dir_ / "nowhere";
  const fs::path plain = dir_ / "plain";
  fs::create_directories(plain);
  for (auto op : {&pull, &fetch}) {
    EXPECT_EQ(op(nowhere, Auth{}), Outcome::skipped(SkipReason::missing, "本地路径不存在：" + nowhere.string()));
    EXPECT_EQ(op(plain, Auth{}), Outcome::skipped(SkipReason::not_repo, "不是 git 仓库：" + plain.string()));
  }
  upstream_commit("a", "1\n");
  EXPECT_EQ(fetch(work_, Auth{}), Outcome::fetched());
  EXPECT_EQ(git_in(work_, "rev-parse origin/main"), git_in(remote_.work, "rev-parse HEAD"));
  fs::remove_all(remote_.bare);
  const Outcome broken = fetch(work_, Auth{});
  EXPECT_EQ(broken.kind, Outcome::Kind::failed);
  EXPECT_NE(broken.message.find("fatal:"), std::string::npos) << broken.message;
}

TEST_F(Ops, CloneTable) {
  const std::string url = remote_.bare.string();
  // An empty folder is cloned into.
  fs::create_directories(dir_ / "empty");
  EXPECT_EQ(clone_impl(url, dir_ / "empty", Auth{}), Outcome::cloned());
  EXPECT_TRUE(fs::exists(dir_ / "empty" / "README"));
  // Missing parents are made; a file:// address works as well.
  EXPECT_EQ(clone_impl("file://" + url, dir_ / "deep" / "er" / "app", Auth{}), Outcome::cloned());
  EXPECT_TRUE(fs::exists(dir_ / "deep" / "er" / "app" / "README"));

  // The same repository under another spelling is taken over; no git clone
  // runs (this address leads nowhere).
  git_in(work_, "remote set-url origin git@Srv:Team/App.git");
  EXPECT_EQ(clone_impl("https://token@srv/team/app/", work_, Auth{}), Outcome::linked());
  EXPECT_EQ(clone_impl("https://srv/team/other", work_, Auth{}),
            Outcome::skipped(SkipReason::target_not_empty, "目标目录非空：" + work_.string()));

  // Something foreign in the way.
  write_file(dir_ / "foreign" / "file.txt", "x");
  EXPECT_EQ(clone_impl(url, dir_ / "foreign", Auth{}),
            Outcome::skipped(SkipReason::target_not_empty, "目标目录非空：" + (dir_ / "foreign").string()));
  write_file(dir_ / "a-file", "x");
  EXPECT_EQ(clone_impl(url, dir_ / "a-file", Auth{}).reason, SkipReason::target_not_empty);

  // A relative target fails without touching the disk.
  EXPECT_EQ(clone_impl(url, "rel/app", Auth{}), Outcome::failed("目标路径必须是绝对路径：rel/app"));
  EXPECT_FALSE(fs::exists("rel"));

  // An address that git would read as an option is refused, its secret not shown.
  EXPECT_EQ(clone_impl("--upload-pack=touch /tmp/x", dir_ / "opt", Auth{}),
            Outcome::failed("远程地址无效：--upload-pack=touch /tmp/x"));
  EXPECT_EQ(clone_impl("-https://u:tok@h/x", dir_ / "opt", Auth{}).message, "远程地址无效：-https://h/x");
  EXPECT_FALSE(fs::exists(dir_ / "opt"));

  // A git failure carries git's summary.
  const Outcome missing = clone_impl((dir_ / "no-such.git").string(), dir_ / "nothing", Auth{});
  EXPECT_EQ(missing.kind, Outcome::Kind::failed);
  EXPECT_TRUE(missing.message.starts_with("fatal:")) << missing.message;
}

TEST_F(Ops, RemoteUrlInspectAndLocalState) {
  EXPECT_EQ(remote_url(work_), remote_.bare.string());
  git_in(work_, "remote rename origin upstream");
  EXPECT_EQ(remote_url(work_), remote_.bare.string());
  git_in(work_, "remote remove upstream");
  EXPECT_EQ(remote_url(work_), std::nullopt);
  // A remote whose name reads as an option gives no address.
  git_in(work_, "config remote.-x.url /somewhere");
  EXPECT_EQ(remote_url(work_), std::nullopt);
  git_in(work_, "config --remove-section remote.-x");

  git_in(work_, "remote add origin https://x-access-token:ghp_secret@srv/team/app.git");
  git_in(work_, "checkout -q --detach");
  const Inspect detached = inspect(work_);
  EXPECT_TRUE(detached.is_repo);
  EXPECT_EQ(detached.remote_url, "https://srv/team/app.git");  // the token is never shown
  EXPECT_EQ(detached.branch, std::nullopt);
  EXPECT_EQ(remote_url(work_), "https://x-access-token:ghp_secret@srv/team/app.git");  // git's text
  git_in(work_, "checkout -q main");
  EXPECT_EQ(inspect(work_).branch, "main");
  EXPECT_EQ(inspect(work_).to_json(), R"({"path":")" + work_.string() +
                                          R"(","is_repo":true,"remote_url":"https://srv/team/app.git","branch":"main"})");

  write_file(dir_ / "file", "x");
  const Inspect file = inspect(dir_ / "file");
  EXPECT_FALSE(file.is_repo);
  EXPECT_EQ(file.remote_url, std::nullopt);
  EXPECT_EQ(file.branch, std::nullopt);

  EXPECT_EQ(local_state(work_), LocalState::ok);
  EXPECT_EQ(local_state(dir_ / "file"), LocalState::missing);
  EXPECT_EQ(local_state(dir_ / "nowhere"), LocalState::missing);
  EXPECT_EQ(local_state(dir_.path()), LocalState::not_repo);
  EXPECT_EQ(name(LocalState::not_repo), "not_repo");

  auto st = ops::status(work_);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->branch, "main");
  EXPECT_EQ(st->upstream, std::nullopt);
  auto outside = ops::status(dir_.path());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, GitError::Kind::Failed);
}

TEST(OpsScan, FindsRepositoriesWithinLimits) {
  testing::use_private_home();
  TempDir dir;
  const fs::path root = dir / "root";
  auto repo = [](const fs::path& p) { sh("git init -q " + q(p)); };
  repo(root / "b");
  repo(root / "a" / "x");
  repo(root / "a" / "x" / "nested");  // inside a found repository: not listed
  repo(root / "node_modules" / "dep");
  repo(root / ".hidden" / "r");
  repo(root / "build" / "r");
  repo(root / "Build" / "r");  // names are exact
  repo(root / "l1" / "l2" / "l3" / "four");
  repo(root / "l1" / "l2" / "l3" / "l4" / "five");
  fs::create_symlink(root / "a", root / "link");
  write_file(root / "c" / ".git", "gitdir: /elsewhere\n");  // a linked work tree counts

  EXPECT_EQ(scan(root, 4), (std::vector<fs::path>{root / "Build" / "r", root / "a" / "x", root / "b", root / "c",
                                                  root / "l1" / "l2" / "l3" / "four"}));
  EXPECT_EQ(scan(root, 1), (std::vector<fs::path>{root / "b", root / "c"}));
  EXPECT_EQ(scan(root, 0), std::vector<fs::path>{});
  EXPECT_EQ(scan(root / "b", 0), std::vector<fs::path>{root / "b"});
  EXPECT_EQ(scan(dir / "missing", 4), std::vector<fs::path>{});
}

TEST(OpsOutcome, JsonFormAndDiverged) {
  EXPECT_EQ(Outcome::updated(2).to_json(), R"({"kind":"updated","commits":2})");
  EXPECT_EQ(Outcome::up_to_date().to_json(), R"({"kind":"up_to_date"})");
  EXPECT_EQ(Outcome::linked().to_json(), R"({"kind":"linked"})");
  EXPECT_EQ(Outcome::skipped(SkipReason::no_upstream, "m").to_json(),
            R"({"kind":"skipped","reason":"no_upstream","message":"m"})");
  EXPECT_EQ(Outcome::failed(GitError::Timeout(std::chrono::seconds(300))).to_json(),
            R"({"kind":"failed","message":"超过 300 秒没有完成，已终止"})");
  EXPECT_EQ(name(SkipReason::not_cloned), "not_cloned");
  EXPECT_TRUE(is_diverged("fatal: Not possible to fast-forward, aborting."));
  EXPECT_TRUE(is_diverged("hint: You have DIVERGING BRANCHES"));
  EXPECT_FALSE(is_diverged("error: Would be overwritten"));
}

}  // namespace
}  // namespace zq::gitops::ops::ops_test
