// Tracked secret files in-process: records and disk access, the drift
// checker's rules and repairs, conflict resolution and the secret commands,
// over a real vault and real git work trees with real .env files.

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

#include <zq/app/hooks.hpp>
#include <zq/app/machine_name.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/secrets.hpp>
#include <zq/core/vault.hpp>
#include <zq/proto/b64.hpp>

#include "../../gitops/tests/test_support.hpp"
#include "items_fixture.hpp"

namespace zq::app::test::secrets_test {
namespace {

using namespace secrets;
namespace gt = gitops::testing;

SecretBytes bytes(std::string_view s) { return SecretBytes::from_string(s); }
std::string b64(std::string_view s) {
  return proto::b64::encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}
std::string digest(std::string_view s) {
  return sha256_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Sets the modification time `ago` seconds back (0: now).
void age(const fs::path& p, int ago) {
  // utimensat takes the access time first and the modification time second, so both slots must be
  // filled. With ago = 5 the file looks last written five seconds before the current clock.
  timespec ts[2];
  ::clock_gettime(CLOCK_REALTIME, &ts[0]);
  ts[0].tv_sec -= ago;
  ts[1] = ts[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// Stands in for the tray and counts how often a refresh is asked for. The counter is atomic, so it
// stays correct if a refresh arrives from another thread.
struct Tray : TrayHook {
  std::atomic<int> refreshes{0};
  void refresh() override { ++refreshes; }
};

// Fixture for the tests that need an open vault and one cloned repository. The hub is created but
// not started, so a test runs each pass itself by calling check_all and can look at the result
// straight away.
struct SecretsTest : ::testing::Test, ItemsFixture {
  std::shared_ptr<SecretHub> h;
  std::shared_ptr<Tray> tray = std::make_shared<Tray>();
  gt::TempDir tmp;
  fs::path work;
  std::string repo_id;

  void SetUp() override {
    gt::use_private_home();
    f.create_vault();
    f.app.registry().put<TrayHook>(tray);
    h = spawn(f.app, Timing{}, /*start=*/false);
    work = tmp / "work";
    gt::sh("git init -q " + gt::q(work));
    // The pattern covers any name that begins with .env, in subfolders too, so dir/.env and .env.b
    // count as ignored. Names such as plain.txt2 or a.key do not match, and tests use them for the
    // not-ignored cases.
    gt::write_file(work / ".gitignore", ".env*\n");
    repo_id = put(vault::ItemType::GitRepo, {{"name", "w"}, {"url", "u"}});
    // The clone's path is stored as device-local data, not in the repository item. When it points
    // to a missing folder, the records of that repository become not_cloned.
    ASSERT_TRUE(vault().set_device_local(repo_id, repos::kLocalPath, work.string()));
  }

  void set_auto(bool on) {
    // Settings are shared application state, so the flag is changed under their mutex.
    std::lock_guard lock(f.state->settings_mutex);
    f.state->settings.secret_auto = on;
  }

  // A record as another device (or the merge) would have stored it.
  std::string record(const std::string& path, std::string_view content, nlohmann::json extra = {},
                     std::optional<std::string> base = std::nullopt) {
    // Builds a body whose digest and size agree with the content. Fields in extra replace the ones
    // set here, so a test can turn the scope into "device" or add a conflict copy.
    nlohmann::json body = {{"repo_id", repo_id}, {"path", path}, {"content", b64(content)},
                           {"sha256", digest(content)}, {"size", content.size()}, {"scope", "all"}};
    // A defaulted extra is a JSON null, and update throws on anything but an object, hence the
    // test.
    if (extra.is_object()) body.update(extra);
    const std::string id = put(vault::ItemType::RepoSecret, body);
    // The base is the digest of the content on which disk and vault last agreed on this device. It
    // is kept beside the item, not in the body, and leaving it out imitates a record this device
    // has never synced.
    if (base) EXPECT_TRUE(vault().set_device_local(id, kBase, *base));
    return id;
  }
  // The outer dereference needs a successful read. The optional that remains is empty when this
  // device has no base for the record.
  std::optional<std::string> base(const std::string& id) { return *vault().device_local(id, kBase); }
  std::string content(const std::string& id) {
    auto s = Secret::parse(*vault().get_item(id));
    return std::string(s.content.view());
  }
  // A missing live entry is reported by the expectation. The blocked value returned after that
  // merely avoids dereferencing nothing, so it must not be read as a real state.
  Kind kind(const std::string& id) {
    auto l = h->live(id);
    EXPECT_TRUE(l) << id;
    return l ? l->state.kind : Kind::blocked;
  }
  // The record must have a live entry, because the result is dereferenced without a test.
  std::string reason(const std::string& id) { return h->live(id)->state.reason; }
  // The history bodies of an item, oldest first.
  std::vector<nlohmann::json> history(const std::string& id) {
    std::vector<nlohmann::json> out;
    // Reads the history table directly. Rows are ordered by rowid, which gives insertion order
    // here and lets tests check the sequence in which bodies were archived.
    auto st = vault().db().prepare("SELECT ciphertext FROM item_history WHERE item_id = ?1 ORDER BY rowid");
    EXPECT_TRUE(st);
    st->bind(1, id);
    while (*st->step()) {
      // Each row holds a complete encrypted body. Decryption needs the vault key as well as the
      // item's id and type, so the vault must be unlocked.
      auto body = vault::Vault::decrypt_item(**vault().vault_key(), id, vault::ItemType::RepoSecret, st->blob(0));
      EXPECT_TRUE(body);
      out.push_back(*body);
    }
    return out;
  }
  // Content that is not valid base64 becomes "?", so a damaged body shows up as a mismatch in the
  // compared lists instead of passing as empty.
  static std::string decoded(const nlohmann::json& body) {
    auto b = proto::b64::decode(body.value("content", ""));
    return b ? std::string(b->begin(), b->end()) : std::string("?");
  }
  // Counts the events recorded since the fixture was set up. Expected numbers are therefore
  // running totals, not the events of the last step.
  std::size_t count(const std::string& name) {
    auto n = f.events->names();
    return static_cast<std::size_t>(std::count(n.begin(), n.end(), name));
  }
};

// ---- Records and disk -------------------------------------------------------

TEST(SecretRecords, ParseMaskEnvScope) {
  vault::Item item;
  item.id = "i";
  item.type = vault::ItemType::RepoSecret;
  // Parsing is lenient: a bad field falls back instead of failing the record. Undecodable content
  // becomes empty and gets the digest of empty, "Device" with a capital is not recognised and
  // becomes all, an empty owner counts as none, and a fractional conflict time is dropped. The
  // mode is a plain decimal number, and 420 is octal 0644.
  item.data = {{"content", "not base64!"}, {"scope", "Device"}, {"owner_install_id", ""}, {"mode", 420},
               {"conflict", {{"content", b64("X=1")}, {"at", 1.5}, {"edited_on", "pc"}}}};
  Secret s = Secret::parse(item);
  EXPECT_TRUE(s.content.empty());
  EXPECT_EQ(s.sha256, digest(""));
  EXPECT_EQ(s.scope, Scope::all);
  EXPECT_FALSE(s.owner_install_id);
  EXPECT_EQ(s.mode, 0644u);
  ASSERT_TRUE(s.conflict);
  EXPECT_EQ(s.conflict->content.view(), "X=1");
  EXPECT_FALSE(s.conflict->at);
  EXPECT_EQ(s.conflict->edited_on, "pc");

  // Surrounding quotes are removed before masking, so a pair of quotes alone is shown as empty. A
  // short value reveals nothing, while a ten-character value shows its last four. The last case
  // proves that characters are counted, not bytes, as each of these takes three bytes in UTF-8.
  EXPECT_EQ(mask("\"\""), "（空）");
  EXPECT_EQ(mask("abc"), "••••");
  EXPECT_EQ(mask("0123456789"), "••••6789");
  EXPECT_EQ(mask("'密码是一二三四五六七'"), "••••四五六七");

  // True means the file is suggested for this device alone. The word "local" has to be a whole
  // dot-separated part of the file name: config.local.json qualifies, but .env.locals and
  // mylocal.env do not.
  for (auto [name, want] : std::vector<std::pair<std::string, bool>>{
           {".env.local", true}, {"local", true}, {"a/config.local.json", true}, {".env.locals", false},
           {"mylocal.env", false}}) EXPECT_EQ(default_scope(name), want) << name;

  // Comments and blank lines are skipped, CRLF endings and an export prefix are accepted, and
  // spaces around key and value are trimmed. Quotes stay in the value. The repeated A gives two
  // entries, so three remain, and choosing between duplicates is left to the caller.
  auto env = parse_env(bytes("# c\r\nexport A=1\r\n\r\n B = \"q x\" \nA=2\n"));
  ASSERT_TRUE(env);
  ASSERT_EQ(env->size(), 3u);
  EXPECT_EQ((*env)[0].key, "A");
  EXPECT_EQ((*env)[0].value.view(), "1");
  EXPECT_EQ((*env)[1].value.view(), "\"q x\"");
  // One bad line fails the whole parse, be it a missing equals sign, a space inside the key or a
  // byte that is not UTF-8. Empty input is valid and has no entries.
  EXPECT_FALSE(parse_env(bytes("A=1\nnoequals\n")));
  EXPECT_FALSE(parse_env(bytes("A B=1\n")));
  EXPECT_FALSE(parse_env(bytes("A=\xff\n")));
  EXPECT_TRUE(parse_env(bytes(""))->empty());
}

TEST(SecretDisk, SafeTargetRefusals) {
  gt::TempDir d;
  fs::create_directories(d / "a");
  fs::create_directories(d / "dir");
  // The link leads to a folder inside the same root and is still refused: the rule is that no part
  // of the path may be a link, wherever it points.
  fs::create_directory_symlink(d / "a", d / "ln");
  const std::string unsafe = "路径不安全：";
  // Paths must be relative, use forward slashes and contain no dot, empty or drive-like parts. The
  // .git part is matched without regard to case and at any depth, so x/.GiT/hooks/p is refused
  // too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/../b", unsafe + "a/../b"}, {"./a", unsafe + "./a"},       {"a//b", unsafe + "a//b"},
      {"/etc/x", unsafe + "/etc/x"}, {"a\\b", unsafe + "a\\b"},     {"c:x", unsafe + "c:x"},
      {"", unsafe},                  {".git/config", unsafe + ".git/config"},
      {"x/.GiT/hooks/p", unsafe + "x/.GiT/hooks/p"},
      {"ln/.env", "路径经过符号链接，不处理：ln/.env"},
      {"dir", "目标是一个目录：dir"},
  };
  for (const auto& [rel, want] : cases) {
    auto t = safe_target(d.path(), rel);
    ASSERT_FALSE(t) << rel;
    EXPECT_EQ(t.error(), want);
  }
  // Missing folders are no obstacle, because a new clone may not have them yet. The .git rule
  // compares whole parts, so .github stays usable.
  EXPECT_TRUE(safe_target(d.path(), "new/deeper/.env"));
  EXPECT_TRUE(safe_target(d.path(), ".github/.env"));
}

TEST(SecretDisk, ReadCapModesAndAtomicWrite) {
  gt::TempDir d;
  auto target = *safe_target(d.path(), "s/.env");
  // A missing file is a successful read with no value, which callers can tell apart from a read
  // that failed.
  EXPECT_EQ(*read_disk(target), std::nullopt);  // folder and file missing

  struct Case {
    std::optional<std::uint32_t> stored;
    std::uint32_t want;
  };
  // The stored mode is cut down to the owner's read and write bits. 0644 gives 0600 and 0400 stays
  // as it is. 0077 would leave no bits at all, so it gets the default 0600, as does a record
  // without a mode.
  for (const Case c : {Case{0644, 0600}, Case{0400, 0400}, Case{std::nullopt, 0600}, Case{0077, 0600}}) {
    ASSERT_TRUE(write_disk(target, bytes("A=1\n"), c.stored));
    auto disk = read_disk(target);
    ASSERT_TRUE(disk && *disk);
    EXPECT_EQ((*disk)->mode, c.want);
    EXPECT_EQ((*disk)->bytes.view(), "A=1\n");
    EXPECT_EQ((*disk)->sha256, digest("A=1\n"));
    ::chmod(target.full().c_str(), 0600);
  }
  std::size_t entries = 0;
  // The folder must hold just the target after four writes, so the entries are counted instead of
  // looking for a particular temporary name.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(d / "s")) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary left

  // The limit is inclusive: a file of exactly kMaxBytes is read, and one byte more is an error,
  // not a shortened result.
  gt::write_file(d / "s/.env", std::string(kMaxBytes, 'x'));
  EXPECT_TRUE(read_disk(target));
  gt::write_file(d / "s/.env", std::string(kMaxBytes + 1, 'x'));
  EXPECT_EQ(read_disk(target).error(), "文件超过 256 KB");
}

TEST(SecretDisk, FolderSwappedForALinkAfterTheCheck) {
  gt::TempDir d;
  const fs::path root = d / "work", outside = d / "outside";
  fs::create_directories(root / "a");
  fs::create_directories(outside);
  gt::write_file(outside / ".env", "OUT=1\n");
  // The path is checked while a is still a real folder, so the target is valid at this point. The
  // later refusals must come from the read and the write themselves.
  auto target = safe_target(root, "a/.env");
  ASSERT_TRUE(target);
  // The hook runs between the check and the walk through the folders, the moment at which a swap
  // would otherwise go unnoticed.
  testing::set_before_walk([&] {
    // The hook fires for the write and again for the read. On the second run remove_all deletes
    // the link itself and not the folder it leads to, so the outside file survives the setup.
    fs::remove_all(root / "a");
    fs::create_directory_symlink(outside, root / "a");
  });
  EXPECT_FALSE(write_disk(*target, bytes("IN=1\n"), std::nullopt));
  EXPECT_FALSE(read_disk(*target));
  // The lambda refers to locals of this test, so it must be removed before they go out of scope.
  testing::set_before_walk(nullptr);
  EXPECT_EQ(gt::read_file(outside / ".env"), "OUT=1\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside)) ++entries;
  // A single entry shows that the refused write did not even leave a temporary file in the outside
  // folder.
  EXPECT_EQ(entries, 1u);
}

// ---- Checker ----------------------------------------------------------------

TEST_F(SecretsTest, NewCloneWrittenWithAutoOnReportedWithAutoOff) {
  const std::string id = record(".env", "A=1\n");
  // With the setting off, a missing file without a base is reported as vault_changed, and neither
  // the file nor the base is written. A base stored here would make the next pass take the file
  // for one deleted locally.
  set_auto(false);
  EXPECT_FALSE(check_all(f.app));
  EXPECT_EQ(kind(id), Kind::vault_changed);
  EXPECT_FALSE(fs::exists(work / ".env"));
  EXPECT_FALSE(base(id));
  EXPECT_EQ(count("secrets-changed"), 1u);

  set_auto(true);
  // The same situation with the setting on is repaired within the pass: the file is written, the
  // base recorded and the state becomes in_sync. The changed state raises the second event.
  EXPECT_FALSE(check_all(f.app));
  EXPECT_EQ(kind(id), Kind::in_sync);
  EXPECT_EQ(gt::read_file(work / ".env"), "A=1\n");
  EXPECT_EQ(base(id), digest("A=1\n"));
  EXPECT_EQ(count("secrets-changed"), 2u);

  check_all(f.app);  // nothing changed: no event
  EXPECT_EQ(count("secrets-changed"), 2u);
  EXPECT_EQ(tray->refreshes, 1);
}

TEST_F(SecretsTest, EditSettlesThenIsSaved) {
  gt::write_file(work / ".env", "A=1\n");
  // Vault and base both hold A=1, so the A=2 written next can only be a local edit, not a
  // conflict.
  const std::string id = record(".env", "A=1\n", {}, digest("A=1\n"));
  gt::write_file(work / ".env", "A=2\n");
  age(work / ".env", 0);
  // A file modified a moment ago may still be in the middle of being written. The pass returns
  // true to ask for another look and leaves the vault content alone.
  EXPECT_TRUE(check_all(f.app));  // not settled: pending
  EXPECT_EQ(kind(id), Kind::local_changed);
  EXPECT_EQ(content(id), "A=1\n");

  // Five seconds without a change is enough for the edit to count as finished. The pass then
  // stores the new content, stamps this machine's name on it and moves the base to the new digest.
  age(work / ".env", 5);
  EXPECT_FALSE(check_all(f.app));
  EXPECT_EQ(kind(id), Kind::in_sync);
  EXPECT_EQ(content(id), "A=2\n");
  EXPECT_EQ(stored(id)["edited_on"], machine_name());
  EXPECT_EQ(base(id), digest("A=2\n"));
  EXPECT_EQ(count("items-changed"), 1u);
}

TEST_F(SecretsTest, VaultChangeRewritesAnUntouchedFile) {
  gt::write_file(work / ".env", "A=1\n");
  // The disk still matches the base while the vault has moved on to A=9, so nothing local can be
  // lost and the file is overwritten.
  const std::string id = record(".env", "A=9\n", {}, digest("A=1\n"));
  check_all(f.app);
  EXPECT_EQ(kind(id), Kind::in_sync);
  EXPECT_EQ(gt::read_file(work / ".env"), "A=9\n");
}

TEST_F(SecretsTest, StatesThatNeedTheUser) {
  gt::write_file(work / ".env", "D\n");
  gt::write_file(work / ".env.b", "D\n");
  gt::write_file(work / "plain.txt", "D\n");
  gt::write_file(work / ".env.same", "S\n");
  fs::create_directories(work / ".env.dir");
  // Disk D, vault V and base B all differ, so both sides changed since they last agreed. Neither
  // copy is touched.
  const std::string both = record(".env", "V\n", {}, digest("B\n"));
  // Without a base there is no telling which side is newer, so differing contents are a conflict
  // even though nobody may have edited the file here.
  const std::string nobase = record(".env.b", "V\n");
  // The base equals the vault content, so the file was once here and has been removed. It is not
  // written back, unlike a missing file that has no base.
  const std::string deleted = record(".env.gone", "V\n", {}, digest("V\n"));
  // This name does not match .env*, so the record is blocked before anything is written.
  const std::string unignored = record("plain.txt2", "V\n");
  const std::string other = record(".env.o", "V\n", {{"scope", "device"}, {"owner_install_id", "someone"}});
  const std::string dir = record(".env.dir", "V\n");
  // A conflict copy in the body takes precedence over the disk comparison: .env.c does not exist,
  // yet the state is vault_conflict and not vault_changed.
  const std::string conflict = record(".env.c", "V\n", {{"conflict", {{"content", b64("W\n")}, {"at", 5}}}});
  // Disk and vault agree on S, so the outdated base does not matter. The pass replaces it with the
  // digest of S.
  const std::string stale = record(".env.same", "S\n", {}, digest("old"));
  check_all(f.app);
  EXPECT_EQ(kind(both), Kind::conflict);
  EXPECT_EQ(gt::read_file(work / ".env"), "D\n");
  EXPECT_EQ(content(both), "V\n");
  EXPECT_EQ(kind(nobase), Kind::conflict);
  EXPECT_EQ(kind(deleted), Kind::local_deleted);
  EXPECT_FALSE(fs::exists(work / ".env.gone"));
  EXPECT_EQ(kind(unignored), Kind::blocked);
  EXPECT_EQ(reason(unignored), "没有被 git 忽略，写入后可能被误提交；请加进 .gitignore 或本机排除");
  EXPECT_FALSE(fs::exists(work / "plain.txt2"));
  EXPECT_EQ(kind(other), Kind::other_device);
  EXPECT_EQ(kind(dir), Kind::blocked);
  EXPECT_EQ(reason(dir), "目标是一个目录：.env.dir");
  EXPECT_EQ(kind(conflict), Kind::vault_conflict);
  EXPECT_EQ(kind(stale), Kind::in_sync);
  EXPECT_EQ(base(stale), digest("S\n"));
  // Two conflicts, one local deletion, two blocked records and one vault conflict make six. The
  // record of another device and the one in sync do not count.
  EXPECT_EQ(h->attention(), 6u);

  // Not cloned, and a record deleted elsewhere leaves the live map.
  ASSERT_TRUE(vault().set_device_local(repo_id, repos::kLocalPath, (tmp / "none").string()));
  ASSERT_TRUE(vault().delete_item(other));
  const auto before = count("secrets-changed");
  check_all(f.app);
  EXPECT_EQ(kind(both), Kind::not_cloned);
  EXPECT_FALSE(h->live(other));
  // One pass raises one event, however many records changed their state in it.
  EXPECT_EQ(count("secrets-changed"), before + 1);
}

TEST_F(SecretsTest, GitConfigRecordIsRefusedEvenWhenGitIgnoresIt) {
  // Everything is ignored here, so the ignore check cannot be what refuses the record. The reason
  // text shows that the path rule does. Git can run the fsmonitor value as a command, so a synced
  // record must never reach its configuration.
  gt::write_file(work / ".gitignore", "*\n");
  const std::string config = gt::read_file(work / ".git/config");
  const std::string id = record(".git/config", "[core]\n\tfsmonitor = touch /tmp/x\n");
  check_all(f.app);
  EXPECT_EQ(kind(id), Kind::blocked);
  EXPECT_EQ(reason(id), "路径不安全：.git/config");
  EXPECT_EQ(gt::read_file(work / ".git/config"), config);
}

TEST_F(SecretsTest, LockedVaultLeavesTheLiveMap) {
  const std::string id = record(".env", "A=1\n");
  check_all(f.app);
  vault().lock();
  // No record has the id x, so a normal pass would drop this entry. That it survives shows that a
  // pass over a locked vault returns before it touches the map.
  h->set_live("x", State{Kind::conflict, {}}, 1);
  EXPECT_FALSE(check_all(f.app));
  EXPECT_TRUE(h->live("x"));
  // Clearing the map is a separate step. Locking the vault alone does not do it.
  h->forget();
  EXPECT_FALSE(h->live(id));
}

TEST(SecretHubThread, TwoPokesDuringAPassRunOneMore) {
  AppFixture fx;
  std::mutex m;
  std::condition_variable cv;
  int passes = 0;
  bool release = false;
  Timing t;
  // The long idle time keeps the timer from starting passes of its own during the test.
  t.idle = std::chrono::hours(1);
  t.on_pass = [&] {
    std::unique_lock lock(m);
    ++passes;
    cv.notify_all();
    // The first pass is held here, and waiting gives up the mutex so that the test can go on.
    // Later passes return at once.
    if (passes == 1) cv.wait(lock, [&] { return release; });
  };
  auto hub = spawn(fx.app, t);
  hub->poke();
  {
    std::unique_lock lock(m);
    // The first pass must be known to be running before the next pokes. Otherwise they could merge
    // with the first poke and the test would prove nothing.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return passes == 1; }));
  }
  // Both pokes arrive during the held pass. They must not be lost, and they are remembered as one
  // request, so the count goes from 1 to 2.
  hub->poke();
  hub->poke();
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return passes == 2; }));
}


// ---- Resolution -------------------------------------------------------------

TEST_F(SecretsTest, ResolveTable) {
  struct Case {
    const char* name;
    std::string disk;  // empty: no file
    std::string vault;
    std::optional<std::string> other;
    Choice choice;
    // The content expected in the file and in the vault afterwards. Its digest must also be the
    // new base.
    std::string want;
    // Losing contents that need an archive entry of their own. A vault body replaced by an update
    // is missing here, because the update already keeps it in the history.
    std::vector<std::string> archived;  // losing contents, in order
    bool body_updated;
  };
  // In conflict/vault the body already holds V, so D is archived without an update. In merge/other
  // V survives through the update and only D needs archiving. In merge/vault the content stays V,
  // but the body is updated to remove the conflict copy. In merge/same copies the disk and the
  // other version are both O, so O is archived once.
  const std::vector<Case> cases = {
      {"conflict/disk", "D\n", "V\n", std::nullopt, Choice::disk, "D\n", {}, true},
      {"conflict/vault", "D\n", "V\n", std::nullopt, Choice::vault, "V\n", {"D\n"}, false},
      {"merge/other", "D\n", "V\n", "O\n", Choice::other, "O\n", {"D\n"}, true},
      {"merge/vault", "V\n", "V\n", "O\n", Choice::vault, "V\n", {"O\n"}, true},
      {"merge/same copies", "O\n", "V\n", "O\n", Choice::vault, "V\n", {"O\n"}, true},
      {"deleted/vault", "", "V\n", std::nullopt, Choice::vault, "V\n", {}, false},
      {"all equal", "V\n", "V\n", std::nullopt, Choice::vault, "V\n", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file left by the previous case, since an empty disk field means that no file
    // exists.
    fs::remove(work / ".env");
    if (!c.disk.empty()) gt::write_file(work / ".env", c.disk);
    nlohmann::json extra = nlohmann::json::object();
    if (c.other) extra["conflict"] = {{"content", b64(*c.other)}, {"at", 7}, {"edited_on", "pc"}};
    const std::string id = record(".env", c.vault, extra);
    const nlohmann::json before = stored(id);
    auto r = resolve(f.app, id, c.choice);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(gt::read_file(work / ".env"), c.want);
    EXPECT_EQ(content(id), c.want);
    EXPECT_FALSE(stored(id).contains("conflict"));
    EXPECT_EQ(base(id), digest(c.want));
    EXPECT_EQ(kind(id), Kind::in_sync);
    auto hist = history(id);
    std::vector<std::string> archived;
    std::size_t updates = 0;
    for (const auto& b : hist) {
      // A history body identical to the one before the call was put there by an update. The rest
      // are archive entries, which carry no edited_on field, so a losing copy is not credited to a
      // machine.
      if (b == before) ++updates;
      else {
        archived.push_back(decoded(b));
        EXPECT_FALSE(b.contains("edited_on"));
      }
    }
    EXPECT_EQ(archived, c.archived);
    EXPECT_EQ(updates, c.body_updated ? 1u : 0u);
    if (c.choice == Choice::disk) EXPECT_EQ(stored(id)["edited_on"], machine_name());
    // Every case tracks the same path, so the record has to go before the next one is created.
    ASSERT_TRUE(vault().delete_item(id));
  }
}

TEST_F(SecretsTest, ResolveKeepsWhatASyncBroughtMeanwhile) {
  // Between the disk write and the vault step a sync replaces the content
  // and adds a conflict copy: the chosen content still wins in the vault,
  // and neither arrival is dropped unarchived.
  gt::write_file(work / ".env", "D\n");
  const std::string id = record(".env", "V\n");
  int walks = 0;
  testing::set_before_walk([&] {
    // The hook fires on each walk, so the counter picks the second one. The change then lands
    // after resolve has read its inputs and before it stores its result.
    if (++walks != 2) return;  // the read of step 6 first, then the write
    nlohmann::json body = stored(id);
    body["content"] = b64("X\n");
    body["conflict"] = {{"content", b64("N\n")}, {"at", 9}};
    // This update itself moves the original V body into the history, which makes it the first
    // entry expected below.
    ASSERT_TRUE(vault().update_item(id, body));
  });
  auto r = resolve(f.app, id, Choice::vault);
  testing::set_before_walk(nullptr);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(content(id), "V\n");
  EXPECT_FALSE(stored(id).contains("conflict"));
  EXPECT_EQ(base(id), digest("V\n"));
  std::vector<std::string> seen;
  for (const auto& b : history(id)) seen.push_back(decoded(b));
  // The original, the synced body (replaced by the update), then D and N.
  EXPECT_EQ(seen, (std::vector<std::string>{"V\n", "X\n", "D\n", "N\n"}));
}

TEST_F(SecretsTest, ResolveRefusals) {
  const std::string id = record(".env", "V\n");
  // A choice must name a copy that exists: there is no file for disk and no conflict copy for
  // other.
  EXPECT_EQ(resolve(f.app, id, Choice::disk).error(), CmdError::make(code::bad_request, "本机没有这个文件"));
  EXPECT_EQ(resolve(f.app, id, Choice::other).error(), CmdError::make(code::bad_request, "没有冲突版本"));
  // A record owned by another install cannot be resolved here, even in favour of the vault copy.
  const std::string theirs = record(".env.o", "V\n", {{"scope", "device"}, {"owner_install_id", "x"}});
  EXPECT_EQ(resolve(f.app, theirs, Choice::vault).error().code, "bad_request");
  // The ignore rule also holds for a write the user asked for, and the refusal comes before the
  // file is created.
  const std::string plain = record("plain", "V\n");
  EXPECT_EQ(resolve(f.app, plain, Choice::vault).error().code, "not_ignored");
  EXPECT_FALSE(fs::exists(work / "plain"));
  EXPECT_FALSE(fs::exists(work / ".env"));
  // The id exists but belongs to a repository, which is answered like an unknown id.
  EXPECT_EQ(resolve(f.app, repo_id, Choice::vault).error(), CmdError::make(code::not_found, "条目不是密档"));
}

// ---- Commands ---------------------------------------------------------------

TEST_F(SecretsTest, DiffMasksAndPutsUnequalRowsFirst) {
  gt::write_file(work / ".env", "A=1\nB=same\nONLY_DISK=0123456789\nQ=x\n");
  // The vault copy has A twice and two blank lines at the end. The blank lines do not count, so
  // both sides report four lines.
  const std::string id = record(".env", "A=2\nB=same\nQ=\"x\"\nA=1\n\n\n");
  auto r = call("secret_diff", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(r.value["disk"]["lines"], 4);
  EXPECT_EQ(r.value["vault"]["lines"], 4);
  EXPECT_TRUE(r.value["other"].is_null());
  std::vector<std::string> keys;
  for (const auto& row : r.value["keys"]) keys.push_back(row["key"]);
  // ONLY_DISK is missing from the vault, and Q differs because quotes are part of the compared
  // value. These two rows come before A and B, which are equal.
  EXPECT_EQ(keys, (std::vector<std::string>{"ONLY_DISK", "Q", "A", "B"}));
  EXPECT_EQ(r.value["keys"][0]["disk"], "••••6789");
  EXPECT_TRUE(r.value["keys"][0]["vault"].is_null());
  EXPECT_EQ(r.value["keys"][2]["same"], true);  // the last A wins
  // The whole raw answer is searched, so the full value may not slip out through some other field
  // either.
  EXPECT_EQ(r.raw.find("0123456789"), std::string::npos);

  // This byte is not UTF-8, so the file has no keys to compare. The rows are left out, but the
  // size is still reported.
  gt::write_file(work / ".env", "\xff");
  r = call("secret_diff", {{"id", id}});
  EXPECT_TRUE(r.value["keys"].empty());
  EXPECT_EQ(r.value["disk"]["size"], 1);
  // Without a local path there is no disk side. The vault keys are still listed, and they are
  // marked the same because there is nothing to compare them with.
  ASSERT_TRUE(vault().set_device_local(repo_id, repos::kLocalPath, std::nullopt));
  r = call("secret_diff", {{"id", id}});
  EXPECT_TRUE(r.value["disk"].is_null());
  for (const auto& row : r.value["keys"]) EXPECT_TRUE(row["same"].get<bool>());
}

TEST_F(SecretsTest, TrackNormalisesAndRefusesDuplicates) {
  gt::write_file(work / "dir/.env", "A=1\n");
  gt::write_file(work / ".env.local", "L=1\n");
  gt::write_file(work / "tracked.key", "K\n");
  // Commits the key so that git tracks it. A tracked file is refused as a secret even though it
  // exists and is small enough.
  gt::sh("git -C " + gt::q(work) + " add tracked.key && git -C " + gt::q(work) + " commit -q -m k");
  // Entries may be objects or positional arrays. The first path is trimmed and its backslash
  // turned into a slash, so the second entry names the same file and is a duplicate within one
  // call.
  auto r = call("secret_track", {{"repoId", repo_id},
                                 {"entries", Json::array({{{"path", " dir\\.env "}, {"scope", "all"}},
                                                          Json::array({"dir/.env", "all"}),
                                                          Json::array({".env.local", "device", true}),
                                                          {{"path", "tracked.key"}, {"scope", "all"}}})}});
  ASSERT_TRUE(r.ok) << r.raw;
  // Entries succeed or fail one by one: the first and third are added, and the failures are listed
  // in the order given. The whole batch raises a single event.
  EXPECT_EQ(r.value["added"], 2);
  EXPECT_EQ(r.value["failed"].dump(),
            R"([{"path":"dir/.env","message":"已经在跟踪"},{"path":"tracked.key","message":"已被 git 跟踪，不能作为密档"}])");
  EXPECT_EQ(count("secrets-changed"), 1u);

  auto list = call("secret_list", {{"repoId", repo_id}});
  ASSERT_TRUE(list.ok);
  // The list is ordered by path, not by the order of adding, so .env.local comes first.
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_EQ(list.value[0]["path"], ".env.local");
  EXPECT_EQ(list.value[0]["scope"], "device");
  // The flag mine marks a device-scoped record owned by this install. A record shared with all
  // devices is not mine, even if it was added here.
  EXPECT_EQ(list.value[0]["mine"], true);
  EXPECT_EQ(list.value[1]["path"], "dir/.env");
  EXPECT_EQ(list.value[1]["mine"], false);
  // No pass has run yet, so there is no state. Tracking has already stored the base, because the
  // content was taken from the disk.
  EXPECT_TRUE(list.value[1]["state"].is_null());
  const std::string id = list.value[1]["id"];
  EXPECT_EQ(base(id), digest("A=1\n"));

  check_all(f.app);
  list = call("secret_list", {});
  EXPECT_EQ(list.value[1]["state"].dump(), R"({"kind":"in_sync"})");

  auto none = call("secret_track", {{"repoId", repo_id}, {"entries", Json::array()}});
  EXPECT_EQ(none.value.dump(), R"({"added":0,"failed":[]})");
  // An entry without a scope makes the whole call fail, unlike a refused path, which is merely
  // listed.
  EXPECT_FALSE(call("secret_track", {{"repoId", repo_id}, {"entries", Json::array({Json::array({"x"})})}}).ok);
}

TEST_F(SecretsTest, ScanMarksSizesScopesAndTrackedIds) {
  // The sizes lie on both sides of the limit. A file over it is still listed, with a mark, so the
  // user can see why it cannot be tracked.
  gt::write_file(work / "big.key", std::string(kMaxBytes + 1, 'x'));
  gt::write_file(work / "edge.key", std::string(kMaxBytes, 'x'));
  gt::write_file(work / ".env.local", "L=1\n");
  const std::string id = record(".env.local", "L=1\n");
  auto r = call("secret_scan", {{"repoId", repo_id}});
  ASSERT_TRUE(r.ok) << r.raw;
  ASSERT_EQ(r.value.size(), 3u);
  EXPECT_EQ(r.value[0]["path"], ".env.local");
  // A file that already has a record carries its id, so it can be told apart from a new candidate.
  EXPECT_EQ(r.value[0]["tracked_id"], id);
  EXPECT_EQ(r.value[0]["ignored"], true);
  EXPECT_EQ(r.value[0]["suggested_scope"], "device");
  EXPECT_EQ(r.value[1]["too_large"], true);
  EXPECT_EQ(r.value[2]["too_large"], false);
  EXPECT_EQ(r.value[2]["ignored"], false);
  EXPECT_EQ(r.value[2]["suggested_scope"], "all");
}

TEST_F(SecretsTest, ExcludeUntrackAndScope) {
  const std::string id = record("a.key", "K\n", {}, digest("K\n"));
  ASSERT_TRUE(call("secret_exclude", {{"id", id}}).ok);
  ASSERT_TRUE(call("secret_exclude", {{"id", id}}).ok);
  // The first and the last occurrence have the same position, so the second call added no
  // duplicate line.
  EXPECT_EQ(gt::read_file(work / ".git/info/exclude").find("/a.key\n"),
            gt::read_file(work / ".git/info/exclude").rfind("/a.key\n"));

  // Device scope records this install as the owner. Going back to all removes the field instead of
  // leaving an outdated owner behind.
  ASSERT_TRUE(call("secret_set_scope", {{"id", id}, {"scope", "device"}}).ok);
  EXPECT_EQ(stored(id)["owner_install_id"], *vault().install_id());
  ASSERT_TRUE(call("secret_set_scope", {{"id", id}, {"scope", "all"}}).ok);
  EXPECT_FALSE(stored(id).contains("owner_install_id"));
  // The command is strict about the spelling, whereas parsing a stored record turns an unknown
  // scope into all.
  EXPECT_FALSE(call("secret_set_scope", {{"id", id}, {"scope", "All"}}).ok);

  // No pass has run, so a live entry is put in by hand to give untracking something to remove.
  h->set_live(id, State{Kind::in_sync, {}}, 1);
  ASSERT_TRUE(call("secret_untrack", {{"id", id}}).ok);
  EXPECT_FALSE(h->live(id));
  EXPECT_FALSE(base(id));
  // The item stays readable as deleted, while its base and live state are gone.
  EXPECT_TRUE(vault().get_item(id)->deleted);
  EXPECT_EQ(count("secrets-changed"), 1u);
  EXPECT_TRUE(call("secret_check").ok);
  EXPECT_EQ(call("secret_untrack", {{"id", repo_id}}).code(), "not_found");
}

}  // namespace
}  // namespace zq::app::test::secrets_test
