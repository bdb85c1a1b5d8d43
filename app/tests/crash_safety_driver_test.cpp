// Crash safety: the headless driver is killed with SIGKILL at random moments
// while it creates, updates, trashes and restores items, and a child process
// is killed while it imports another vault (with files, so blob files are
// written). After every kill a new driver opens and unlocks the vault, and
//   * every change whose answer was written before the kill is there;
//   * a change in flight is either all there or not at all (the driver runs
//     one request at a time, so the items must match the state after exactly
//     the answered requests or after one more);
//   * an import is all there or not at all, and its files decrypt;
//   * once the vault has been opened, the blob folder holds no file that no
//     row names and no ".part" or other temporary file.
//
// The run is seeded; the seed is printed with every failure and
// ZQ_CRASH_SEED=<seed> repeats it.
//
// The command table has no command yet that imports another vault or writes
// blobs, so the import runs in a forked child through the core call that
// carries another vault over (Vault::import_from), and is killed like the
// driver.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/core/blob.hpp>
#include <zq/core/sqlite.hpp>
#include <zq/core/uuid.hpp>
#include <zq/core/vault.hpp>

#include "app_fixture.hpp"
#include "child_process.hpp"

namespace zq::app::test::crash_safety_driver_test {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

constexpr int kRounds = 20;
constexpr const char* kPassword = "correct horse";
// A hung driver fails, never blocks the run; a loaded two-core machine has
// needed over 20 s for one answer.
constexpr auto kReplyLimit = std::chrono::seconds(60);

// ---- A driver that can be killed in the middle of a request ----------------

// Unlike the CmdDriver of the other driver tests, requests are written ahead
// of their answers, so that the process can be killed while one is running.
class KillableDriver {
 public:
  KillableDriver(const fs::path& data) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = zq::test::spawn_tied({ZQ_TORVANEL_CMD, "--data", data.string(), "--cheap-kdf"}, [&] {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // The test ignores SIGPIPE; the driver gets the usual disposition.
      ::signal(SIGPIPE, SIG_DFL);
    });
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (pid_ < 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start torvanel-cmd");
    }
  }
  ~KillableDriver() {
    kill();
    ::close(to_);
    ::close(from_);
  }
  KillableDriver(const KillableDriver&) = delete;
  KillableDriver& operator=(const KillableDriver&) = delete;

  void send(const std::string& cmd, const J& args = J::object()) {
    std::string line = J{{"cmd", cmd}, {"args", args}}.dump() + "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(to_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("torvanel-cmd no longer reads its input");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // The next answer line ({"ok"}, {"err"}, ...), skipping events; none once
  // the output has ended.
  std::optional<J> next_answer() {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        J line = J::parse(buf_.substr(0, nl));
        buf_.erase(0, nl + 1);
        if (line.contains("event") || line.contains("clipboard") || line.contains("opened")) continue;
        return line;
      }
      if (eof_) return std::nullopt;
      pollfd pfd{from_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kReplyLimit).count()));
      if (ready == 0) throw std::runtime_error("torvanel-cmd did not answer in time");
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof_ = true;
      } else {
        buf_.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }

  // One request and its answer, which must be {"ok": ...}.
  J call(const std::string& cmd, const J& args = J::object()) {
    send(cmd, args);
    auto a = next_answer();
    if (!a) throw std::runtime_error("torvanel-cmd ended before answering " + cmd);
    if (!a->contains("ok")) throw std::runtime_error(cmd + " failed: " + a->dump());
    return (*a)["ok"];
  }

  // SIGKILL, then reaps the process. Answers it wrote before dying can still
  // be read with next_answer.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buf_;
  bool eof_ = false;
};

// SIGPIPE ignored for the test's lifetime: a driver that died unexpectedly
// shows as a write error with a message, not as the end of the test run.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old_);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

// ---- The items the driver writes, and what must be there -------------------

// A repository item, known by a number that is part of its name. Name and
// url both carry the version, so a body that mixes two versions shows.
struct Repo {
  std::string id;  // empty while only the driver knows it
  int version = 0;
  bool deleted = false;
  bool operator==(const Repo& o) const { return version == o.version && deleted == o.deleted; }
};
using Repos = std::map<int, Repo>;

std::string repo_name(int key, int version) { return "k" + std::to_string(key) + " v" + std::to_string(version); }
std::string repo_url(int key, int version) {
  return "https://git.example/k" + std::to_string(key) + "/v" + std::to_string(version) + ".git";
}

struct Op {
  enum Kind { Create, Update, Trash, Restore } kind;
  int key;
  int version = 0;
};

void apply_op(Repos& repos, const Op& op) {
  switch (op.kind) {
    case Op::Create: repos[op.key] = Repo{"", 0, false}; break;
    case Op::Update: repos.at(op.key).version = op.version; break;
    case Op::Trash: repos.at(op.key).deleted = true; break;
    case Op::Restore: repos.at(op.key).deleted = false; break;
  }
}

void send_op(KillableDriver& d, const Repos& repos, const Op& op) {
  const J body = {{"name", repo_name(op.key, op.version)}, {"url", repo_url(op.key, op.version)}};
  switch (op.kind) {
    case Op::Create: d.send("create_item", {{"itemType", "git_repo"}, {"data", body}}); break;
    case Op::Update: d.send("update_item", {{"id", repos.at(op.key).id}, {"data", body}}); break;
    case Op::Trash: d.send("delete_item", {{"id", repos.at(op.key).id}}); break;
    case Op::Restore: d.send("restore_item", {{"id", repos.at(op.key).id}}); break;
  }
}

std::string describe(const Repos& repos) {
  std::string s;
  for (const auto& [key, r] : repos) s += repo_name(key, r.version) + (r.deleted ? " (trash) " : " ");
  return s.empty() ? "(none)" : s;
}

// The repositories as the driver lists them (live and in the trash).
Repos listed_repos(KillableDriver& d) {
  Repos out;
  J rows = d.call("list_items", {{"itemType", "git_repo"}});
  for (const auto& t : d.call("list_trash"))
    if (t["type"] == "git_repo") rows.push_back(t);
  for (const auto& row : rows) {
    const std::string name = row["title"];
    int key = -1, version = -1;
    if (std::sscanf(name.c_str(), "k%d v%d", &key, &version) != 2 || repo_name(key, version) != name) {
      ADD_FAILURE() << "unexpected repository name: " << row.dump();
      continue;
    }
    EXPECT_EQ(row["subtitle"], repo_url(key, version)) << "name and url of different versions: " << row.dump();
    EXPECT_FALSE(out.contains(key)) << "two items for " << name;
    out[key] = Repo{row["id"].get<std::string>(), version, row["deleted"].get<bool>()};
  }
  return out;
}

// ---- The vault that is imported --------------------------------------------

struct SourceFile {
  std::string name;
  std::vector<std::uint8_t> original, thumb, preview;  // thumb / preview empty when absent
};

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 131 + (i >> 11));
  return v;
}

// Titles of the source's items by type; each import adds one of each (the
// group only the first time: later ones join it).
const std::vector<std::pair<std::string, std::string>> kImportedTitles = {
    {"api_key", "imp-key"}, {"note", "imp-note"}, {"file", "imp-a.bin"}, {"file", "imp-b.jpg"}, {"file", "imp-c.bin"}};
constexpr const char* kImportedGroup = "Imported";

std::vector<SourceFile> source_files() {
  return {
      {"imp-a.bin", pattern(150'000, 1), {}, {}},
      {"imp-b.jpg", pattern(60'000, 2), pattern(3'000, 3), {}},
      {"imp-c.bin", pattern(90'000, 4), pattern(2'000, 5), pattern(20'000, 6)},
  };
}

// Fills `v` with a group, an API key in it, a note and the files.
void fill_source(vault::Vault& v, const std::vector<SourceFile>& files_) {
  auto group = v.create_item(vault::ItemType::Group, {{"kind", "api_key"}, {"name", kImportedGroup}});
  ASSERT_TRUE(group) << group.error().message();
  ASSERT_TRUE(v.create_item(vault::ItemType::ApiKey,
                            {{"name", "imp-key"}, {"key", "sk-imported-0123456789"}, {"group_id", group->id}}));
  ASSERT_TRUE(v.create_item(vault::ItemType::Note, {{"title", "imp-note"}, {"body", "imported text"}}));
  for (const auto& f : files_) {
    const std::string id = core::uuid_v7();
    const crypto::Key32 key = *crypto::Key32::generate();
    auto enc = files::encrypt_stream(v.blob_dir(), id, key, f.original);
    ASSERT_TRUE(enc) << enc.error().message();
    auto derivative = [&](files::Part part, const std::vector<std::uint8_t>& bytes) -> std::optional<vault::Derivative> {
      if (bytes.empty()) return std::nullopt;
      auto s = files::encrypt_small(v.blob_dir(), id, part, key, bytes);
      if (!s) throw std::runtime_error(s.error().message());
      return vault::Derivative{s->blob_id, "image/jpeg", s->size, bytes.size(), 64, 48};
    };
    auto added = v.add_file(id, key, *enc, {{"filename", f.name}, {"mime", "application/octet-stream"}},
                            derivative(files::Part::Thumb, f.thumb), derivative(files::Part::Preview, f.preview));
    ASSERT_TRUE(added) << added.error().message();
  }
}

std::set<std::string> files_under(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

// ---- The import child ------------------------------------------------------

struct ImportRun {
  bool acknowledged = false;
  std::string failure;                   // what the child reported instead of success
  std::chrono::microseconds took{0};     // from "U" to "D", when it was not killed
};

// Forks a child that opens both vaults, unlocks them with their vault keys
// (no key derivation, so the kill window is the import itself), reports "U",
// imports and reports "D" (or "E" and the error). The parent kills it
// `delay` after "U" (without a delay it lets the import end); a "D" written
// before the kill acknowledges the import.
ImportRun import_in_child(const fs::path& target_db, const crypto::Key32& target_key, const fs::path& source_db,
                          const crypto::Key32& source_key, std::optional<std::chrono::microseconds> delay) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    zq::test::die_with_parent(parent);
    ::close(p[0]);
    auto report = [&](const std::string& s) {
      (void)!::write(p[1], s.data(), s.size());
    };
    auto target = vault::Vault::open(target_db);
    auto source = vault::Vault::open(source_db);
    if (!target || !source || !target->unlock_with_vault_key(target_key) ||
        !source->unlock_with_vault_key(source_key)) {
      report("Ecannot open or unlock the vaults");
      ::_exit(1);
    }
    report("U");
    auto r = target->import_from(*source);
    report(r ? std::string("D") : "E" + r.error().message());
    ::_exit(0);
  }
  ::close(p[1]);
  std::string got;
  auto read_some = [&](int timeout_ms) {
    pollfd pfd{p[0], POLLIN, 0};
    if (::poll(&pfd, 1, timeout_ms) <= 0) return false;
    char c[512];
    const ssize_t n = ::read(p[0], c, sizeof c);
    if (n <= 0) return false;
    got.append(c, static_cast<std::size_t>(n));
    return true;
  };
  while (got.empty() && read_some(static_cast<int>(std::chrono::milliseconds(kReplyLimit).count()))) {
  }
  const auto unlocked = std::chrono::steady_clock::now();
  ImportRun run;
  if (got.starts_with("U") && delay) {
    std::this_thread::sleep_for(*delay);
    ::kill(pid, SIGKILL);
  } else if (got.starts_with("U")) {
    while (got.size() < 2 && read_some(static_cast<int>(std::chrono::milliseconds(kReplyLimit).count()))) {
    }
    run.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - unlocked);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  while (read_some(0)) {
  }
  ::close(p[0]);
  if (got.empty()) run.failure = "the import child reported nothing";
  if (got.starts_with("E")) run.failure = got.substr(1);
  if (got.starts_with("U")) {
    run.acknowledged = got == "UD";
    if (got.size() > 1 && got[1] == 'E') run.failure = got.substr(2);
  }
  return run;
}

// ---- The test --------------------------------------------------------------

struct CrashSafety : ::testing::Test {
  TempDir root;
  fs::path data = root.path() / "data";
  fs::path target_db = data / "vault.db";
  fs::path source_db = root.path() / "source" / "vault.db";
  std::string secret_key;
  crypto::Key32 target_key, source_key;
  std::vector<SourceFile> imported_files = source_files();
  std::chrono::microseconds import_time{1000};
  IgnoreSigpipe no_sigpipe;

  void SetUp() override {
    {
      KillableDriver d(data);
      secret_key = d.call("create_vault", {{"password", kPassword}, {"withRecoveryCode", false}})["secret_key"];
    }
    auto target = vault::Vault::open(target_db);
    ASSERT_TRUE(target) << target.error().message();
    ASSERT_TRUE(target->unlock_with_password(kPassword, *crypto::SecretKey::parse(secret_key)));
    target_key = **target->vault_key();

    fs::create_directories(source_db.parent_path());
    auto created = vault::Vault::create(source_db, kPassword, std::nullopt, cheap_kdf(), false);
    ASSERT_TRUE(created) << created.error().message();
    source_key = **created->vault.vault_key();
    ASSERT_NO_FATAL_FAILURE(fill_source(created->vault, imported_files));

    // How long one import takes here, so that the kills spread over it.
    fs::create_directories(root.path() / "scratch");
    auto scratch = vault::Vault::create(root.path() / "scratch" / "vault.db", kPassword, std::nullopt, cheap_kdf(), false);
    ASSERT_TRUE(scratch) << scratch.error().message();
    const auto start = std::chrono::steady_clock::now();
    auto report = scratch->vault.import_from(created->vault);
    ASSERT_TRUE(report) << report.error().message();
    import_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }

  // Files in the blob folder that no row names (or not at the row's place),
  // and rows whose file is not there.
  struct BlobFolder {
    std::vector<std::string> unnamed, missing;
  };
  BlobFolder blob_folder() {
    const fs::path dir = vault::blob_dir_for(target_db);
    std::set<std::string> named;
    auto db = core::sql::Db::open(target_db.string());
    if (!db) throw std::runtime_error("cannot read the vault file");
    auto st = db->prepare("SELECT blob_id FROM blobs");
    if (!st) throw std::runtime_error("cannot read the blobs table");
    while (st->step().value_or(false)) named.insert(fs::relative(*files::blob_path(dir, st->text(0)), dir).string());
    const std::set<std::string> present = files_under(dir);
    BlobFolder out;
    std::ranges::set_difference(present, named, std::back_inserter(out.unnamed));
    std::ranges::set_difference(named, present, std::back_inserter(out.missing));
    return out;
  }

  // Imported items as the driver lists them: every title the same number of
  // times (an import lands whole), the API keys in the one joined group.
  std::size_t listed_imports(KillableDriver& d) {
    std::map<std::string, std::size_t> count;
    std::map<std::string, J> rows;
    for (const char* type : {"api_key", "note", "file", "group"})
      for (const auto& row : d.call("list_items", {{"itemType", type}})) {
        ++count[row["title"].get<std::string>()];
        rows.emplace(row["id"], row);
      }
    const std::size_t n = count["imp-key"];
    for (const auto& [type, title] : kImportedTitles) EXPECT_EQ(count[title], n) << title << ": a partial import";
    EXPECT_EQ(count[kImportedGroup], n > 0 ? 1u : 0u);
    for (const auto& [id, row] : rows) {
      if (row["title"] == "imp-key") {
        auto g = rows.find(row["group_id"].is_string() ? row["group_id"].get<std::string>() : "");
        EXPECT_TRUE(g != rows.end() && g->second["title"] == kImportedGroup) << row.dump();
      }
    }
    return n;
  }

  // Decrypts the imported files the previous checks have not read yet.
  void expect_imported_files_readable(std::set<std::string>& checked) {
    auto v = vault::Vault::open(target_db);
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_TRUE(v->unlock_with_vault_key(target_key));
    for (const auto& s : *v->index()) {
      if (s.type != vault::ItemType::File || checked.contains(s.id)) continue;
      auto f = std::ranges::find(imported_files, s.title, &SourceFile::name);
      ASSERT_NE(f, imported_files.end()) << s.title;
      SCOPED_TRACE(s.title);
      for (auto [part, want] : {std::pair{files::Part::Original, &f->original}, {files::Part::Thumb, &f->thumb},
                                {files::Part::Preview, &f->preview}}) {
        auto h = v->file_handle(s.id, part);
        ASSERT_EQ(h.has_value(), !want->empty());
        if (!h) continue;
        auto plain = files::decrypt_to_memory(v->blob_dir(), *h);
        ASSERT_TRUE(plain) << plain.error().message();
        EXPECT_TRUE(std::ranges::equal(plain->span(), *want));
      }
      checked.insert(s.id);
    }
  }
};

TEST_F(CrashSafety, KilledWritesAndImportsLeaveWholeChangesAndNoOrphanBlobs) {
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("ZQ_CRASH_SEED")) seed = std::strtoull(s, nullptr, 10);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (repeat with ZQ_CRASH_SEED=" + std::to_string(seed) + ")");
  std::printf("[ seed %llu ]\n", static_cast<unsigned long long>(seed));  // also when an exception ends the run
  std::mt19937_64 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  const std::set<std::string> source_files_before = files_under(vault::blob_dir_for(source_db));
  Repos repos;            // what is known to be there
  std::vector<Repos> after;  // after[i]: the state once the first i requests of the last batch ran
  std::size_t answered = 0;
  std::size_t imports = 0;     // imports known to be there
  bool import_unsure = false;  // the last import was killed before it answered
  std::set<std::string> checked_files;
  int next_key = 0;
  std::size_t left_by_kills = 0;  // unnamed blob files found before an open
  int in_flight_landed = 0, in_flight_lost = 0, imports_killed_landed = 0, imports_killed_lost = 0;

  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    left_by_kills += blob_folder().unnamed.size();
    KillableDriver d(data);
    J status = d.call("status");
    ASSERT_EQ(status["initialized"], true);
    // Opening the vault has tidied the blob folder.
    const BlobFolder blobs = blob_folder();
    EXPECT_TRUE(blobs.unnamed.empty()) << blobs.unnamed.size()
                                       << " file(s) in the blob folder that no row names, e.g. " << blobs.unnamed[0];
    EXPECT_TRUE(blobs.missing.empty()) << blobs.missing.size() << " blob row(s) without a file, e.g. " << blobs.missing[0];
    d.call("unlock_with_password", {{"password", kPassword}, {"secretKey", secret_key}});

    // Items: exactly the answered requests of the last batch ran, or one more.
    Repos listed = listed_repos(d);
    if (round > 0) {
      const bool whole = listed == after[answered];
      const bool one_more = answered + 1 < after.size() && listed == after[answered + 1];
      ASSERT_TRUE(whole || one_more) << "answered " << answered << " of " << after.size() - 1
                                     << " requests\n  listed:   " << describe(listed)
                                     << "\n  answered: " << describe(after[answered])
                                     << (answered + 1 < after.size() ? "\n  one more: " + describe(after[answered + 1])
                                                                     : std::string());
      if (answered + 1 < after.size()) (one_more && !whole ? in_flight_landed : in_flight_lost)++;
      for (const auto& [key, r] : repos) {
        if (!r.id.empty()) {
          EXPECT_EQ(listed.at(key).id, r.id) << repo_name(key, r.version);
        }
      }
    }
    repos = listed;

    // Imports: all of it or nothing, never less than was answered.
    const std::size_t n = listed_imports(d);
    EXPECT_TRUE(n == imports || (import_unsure && n == imports + 1))
        << n << " imports present, " << imports << " answered" << (import_unsure ? " and one killed" : "");
    if (import_unsure) (n > imports ? imports_killed_landed : imports_killed_lost)++;
    imports = n;
    import_unsure = false;
    ASSERT_NO_FATAL_FAILURE(expect_imported_files_readable(checked_files));
    if (round == kRounds || HasFatalFailure()) break;

    // A batch of writes sent ahead; the driver dies after a random number of
    // answers plus a random sliver of time, often in the middle of one.
    std::vector<Op> batch;
    Repos planned = repos;
    const int size = uniform(1, 12);
    for (int i = 0; i < size; ++i) {
      std::vector<int> live, trashed;
      for (const auto& [key, r] : planned)
        if (!r.id.empty()) (r.deleted ? trashed : live).push_back(key);
      const int pick = uniform(0, 9);
      Op op{Op::Create, next_key};
      if (pick >= 4 && pick <= 6 && !live.empty()) {
        op = Op{Op::Update, live[uniform(0, static_cast<int>(live.size()) - 1)]};
        op.version = planned.at(op.key).version + 1;
      } else if (pick >= 7 && pick <= 8 && !live.empty()) {
        op = Op{Op::Trash, live[uniform(0, static_cast<int>(live.size()) - 1)]};
      } else if (pick == 9 && !trashed.empty()) {
        op = Op{Op::Restore, trashed[uniform(0, static_cast<int>(trashed.size()) - 1)]};
      } else {
        ++next_key;
      }
      send_op(d, planned, op);
      apply_op(planned, op);
      batch.push_back(op);
    }
    after.assign(1, repos);
    for (const auto& op : batch) {
      after.push_back(after.back());
      apply_op(after.back(), op);
    }
    const int wait_for = uniform(0, size);
    answered = 0;
    auto take_answer = [&](const J& a) {
      ASSERT_TRUE(a.contains("ok")) << "request " << answered << " failed: " << a.dump();
      ++answered;
    };
    for (int i = 0; i < wait_for; ++i) {
      auto a = d.next_answer();
      ASSERT_TRUE(a) << "the driver ended on its own";
      ASSERT_NO_FATAL_FAILURE(take_answer(*a));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(uniform(0, 1500)));
    d.kill();
    while (auto a = d.next_answer()) ASSERT_NO_FATAL_FAILURE(take_answer(*a));

    // Then an import, killed at a random point of its expected duration, or
    // now and then left to finish (its time then becomes the expectation).
    std::optional<std::chrono::microseconds> delay;
    if (uniform(0, 3) > 0)
      delay = std::chrono::microseconds(uniform(0, static_cast<int>(import_time.count() * 5 / 4)));
    const ImportRun run = import_in_child(target_db, target_key, source_db, source_key, delay);
    ASSERT_TRUE(run.failure.empty()) << run.failure;
    ASSERT_TRUE(delay || run.acknowledged) << "an import that was not killed did not answer";
    if (!delay) import_time = run.took;
    if (run.acknowledged) {
      ++imports;
    } else {
      import_unsure = true;
    }
  }

  EXPECT_EQ(files_under(vault::blob_dir_for(source_db)), source_files_before) << "the import changed the source";
  std::printf("[ seed %llu ] requests in flight at a kill: %d landed, %d lost; imports killed: %d landed, %d lost; "
              "%zu imports of %.1f ms; %zu unnamed blob files left by kills\n",
              static_cast<unsigned long long>(seed), in_flight_landed, in_flight_lost, imports_killed_landed,
              imports_killed_lost, imports, import_time.count() / 1000.0, left_by_kills);
}

}  // namespace
}  // namespace zq::app::test::crash_safety_driver_test
