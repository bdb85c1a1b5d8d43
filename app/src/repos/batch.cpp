// Repository batches: choosing repositories, turning them into jobs,
// running a batch on worker threads with its progress events, the host-key
// question of a clone, the repo-fetch thread's background pass and the
// menu bar's pull-all.

#include <fmt/format.h>

#include <thread>

#include <zq/app/app.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/dialogs.hpp>
#include <zq/app/log.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/vault.hpp>
#include <zq/gitops/host_key.hpp>
#include <zq/gitops/parallel.hpp>

namespace zq::app::repos {

using gitops::ops::Outcome;
using gitops::ops::SkipReason;

namespace {

constexpr std::string_view kBusyMessage = "已有其他操作在处理这个仓库";
constexpr std::string_view kTrust = "信任并重试";
constexpr std::string_view kCancel = "取消";

std::string path_text(const fs::path& p) { return p.string(); }

// The two outcomes that leave a usable folder at the target; run_batch records the local path for
// exactly these.
bool placed(const Outcome& o) { return o.kind == Outcome::Kind::cloned || o.kind == Outcome::Kind::linked; }

// Copies the progress out of the hub first and emits afterwards, outside with_state. A null
// progress tells listeners that no batch is current; a summary comes only with the event that ends
// a batch.
void emit_batch(App& app, const std::optional<BatchSummary>& summary) {
  auto progress = hub(app).with_state([](HubState& s) { return s.batch; });
  Json payload = Json::object();
  payload["progress"] = progress ? progress->to_json() : Json(nullptr);
  payload["summary"] = summary ? summary->to_json() : Json(nullptr);
  app.emit("repo-batch", payload);
}

// The host-key decisions of one batch: asked one at a time, remembered per host.
struct HostDecisions {
  std::mutex mutex;
  // Keyed by the host the scan reports. False is a remembered refusal; a host with no entry has
  // not been decided yet.
  std::map<std::string, bool> by_host;
};

std::string host_key_message(const gitops::host_key::HostKey& key) {
  std::string fingerprints;
  for (const auto& f : key.fingerprints) {
    if (!fingerprints.empty()) fingerprints += '\n';
    fingerprints += f;
  }
  return fmt::format(
      "第一次通过 SSH 连接 {}。\n\n服务器主机密钥指纹：\n{}\n\n"
      "请先与服务器管理员或服务器官网公布的指纹核对；只有一致时才继续。\n\n"
      "信任后会写入 known_hosts，并自动重试 Clone。",
      key.host, fingerprints);
}

// Called back from a clone job. True means the key is trusted and written, false that the user
// declined, and an error that the scan or the writing failed.
std::expected<bool, std::string> ask_host_key(App& app, HostDecisions& decisions, const std::string& url) {
  // With several clones from one new host, the second job waits here and then finds the first
  // one's answer in by_host, so the user sees one dialog.
  std::lock_guard lock(decisions.mutex);  // held across scan, dialog and trust
  auto key = gitops::host_key::scan(url);
  if (!key) return std::unexpected(key.error());
  if (auto it = decisions.by_host.find(key->host); it != decisions.by_host.end()) return it->second;

  MessageRequest request;
  request.kind = MessageRequest::Kind::warning;
  request.title = "信任 SSH 主机？";
  request.message = host_key_message(*key);
  request.buttons = {std::string(kTrust), std::string(kCancel)};  // the last, cancel, is the default
  request.parent = std::string(kMainLabel);
  const auto answer = app.require<Dialogs>().message(request);
  // No answer counts as a refusal. The answer is compared with the button's text, so both must
  // come from kTrust.
  const bool accept = answer && *answer == kTrust;
  if (accept) {
    auto dir = sshkeys::ssh_dir();
    if (!dir) return std::unexpected(dir.error().message);
    // Writing comes before remembering: if it fails, by_host gets no entry and the next job for
    // this host asks again instead of relying on a key that was not stored.
    if (auto t = key->trust(*dir / "known_hosts"); !t) return std::unexpected(t.error());
  }
  decisions.by_host[key->host] = accept;
  return accept;
}

// What work hands to handle for one job.
struct JobResult {
  std::optional<Outcome> outcome;  // none: given up by a yielding background batch
  std::optional<Probe> probe;
  // True only if this job set live.running. handle clears the mark on that condition, so a job
  // skipped as busy leaves the other operation's mark alone.
  bool took_running = false;
};

}  // namespace

// Raises the total and exactly one counter, so the counters add up to the total.
void BatchSummary::count(const Outcome& o) {
  ++total;
  switch (o.kind) {
    case Outcome::Kind::updated: ++updated; break;
    case Outcome::Kind::up_to_date: ++up_to_date; break;
    case Outcome::Kind::fetched: ++fetched; break;
    case Outcome::Kind::cloned: ++cloned; break;
    case Outcome::Kind::linked: ++linked; break;
    case Outcome::Kind::skipped: ++skipped; break;
    case Outcome::Kind::failed: ++failed; break;
  }
}

Json BatchSummary::to_json() const {
  Json o = Json::object();
  o["op"] = std::string(name(op));
  o["total"] = total;
  o["updated"] = updated;
  o["up_to_date"] = up_to_date;
  o["fetched"] = fetched;
  o["cloned"] = cloned;
  o["linked"] = linked;
  o["skipped"] = skipped;
  o["failed"] = failed;
  return o;
}

// Keeps a quiet background result from hiding what the user last did. After a failed pull, a
// background fetch that succeeds leaves the failure on show, but one that fails or is skipped
// replaces it. An earlier fetch is replaced in either case.
void record(App& app, Live& live, Op op, const Outcome& outcome, bool background) {
  const bool quiet = outcome.kind != Outcome::Kind::skipped && outcome.kind != Outcome::Kind::failed;
  if (background && quiet && live.last_op && live.last_op->op != Op::fetch) return;
  live.last_op = LastOp{op, outcome, now_ms(app)};
}

// Explicit ids override the rules: a hidden repository, or one without auto_pull, is taken if
// named. Without ids, hidden ones are left out and the operation decides. The result keeps the
// order of the list, ids not in it are ignored, and a repeated id adds nothing.
std::vector<Repo> select(const std::vector<Repo>& list, Op op, const std::vector<std::string>* ids) {
  std::vector<Repo> out;
  for (const auto& r : list) {
    bool take = false;
    if (ids != nullptr) {
      take = std::find(ids->begin(), ids->end(), r.id) != ids->end();
    } else if (!r.hidden) {
      switch (op) {
        case Op::clone: take = !r.local_path; break;
        case Op::pull: take = r.local_path && r.auto_pull; break;
        case Op::fetch: take = r.local_path.has_value(); break;
      }
    }
    if (take) out.push_back(r);
  }
  return out;
}

// Sends each chosen repository one of two ways: to jobs if there is work to run, or to decided if
// the outcome is already known. root matters only for clones; pulls and fetches work in the
// recorded folder.
Jobs make_jobs(vault::Vault& vault, const std::vector<Repo>& chosen, Op op, const fs::path& root) {
  Jobs out;
  for (const auto& r : chosen) {
    fs::path target;
    if (op != Op::clone) {
      if (!r.local_path) {
        out.decided.emplace_back(r.id, Outcome::skipped(SkipReason::not_cloned, "本机还没有 clone"));
        continue;
      }
      target = *r.local_path;
    } else {
      auto t = clone_target(root, r);
      if (!t) {
        out.decided.emplace_back(r.id, Outcome::failed("仓库名称无法用作目录名"));
        continue;
      }
      if (r.url.empty()) {
        out.decided.emplace_back(r.id, Outcome::failed("没有远程地址"));
        continue;
      }
      target = std::move(*t);
    }
    // The credential is looked up now, while the vault is at hand, so the git work on the worker
    // threads needs no vault access.
    out.jobs.push_back(Job{r.id, r.url, std::move(target), credential_for(vault, r.url, r.auth_ref)});
  }
  return out;
}

// Runs the jobs and returns once they are done. It announces the batch in the hub, lets work run
// git for each job, has handle store each result, and finally withdraws the batch through finish.
// Outcomes in decided count in the summary without being run.
BatchSummary run_batch(App& app, Op op, std::vector<Job> jobs, const Decided& decided, bool background) {
  RepoHub& h = hub(app);
  HostDecisions decisions;
  std::uint32_t workers = 0;
  {
    AppState& st = app.state();
    // Read once under its mutex, so changing the setting affects the next batch, not this one.
    std::lock_guard lock(st.settings_mutex);
    workers = st.settings.repo_concurrency;
  }
  if (workers == 0) workers = 1;

  BatchSummary summary;
  summary.op = op;
  // Batches can overlap while the hub shows a single progress, that of the newest. The serial lets
  // an older batch notice it has been replaced and leave the newer one's progress alone.
  const std::uint64_t serial = h.with_state([&](HubState& s) {
    for (const auto& [id, outcome] : decided) {
      summary.count(outcome);
      record(app, s.live[id], op, outcome, background);
    }
    if (background) {
      ++s.background_batches;
    } else {
      ++s.foreground_batches;
      // Asks running background batches to give up their remaining jobs, so a user's batch does
      // not compete with them.
      s.yield_background = s.background_batches != 0;
    }
    s.batch_serial = ++s.next_serial;
    // Progress covers only the jobs to run, the summary also the decided ones. With five chosen
    // and two not cloned, progress counts to 3 and the summary totals 5.
    s.batch = BatchProgress{op, jobs.size(), 0, background};
    return s.batch_serial;
  });
  emit_batch(app, std::nullopt);
  h.refresh_tray(app);

  // Claims the repository first, so two operations never run git in it through the hub at the same
  // time, then runs git and looks at the folder afterwards.
  auto work = [&](const Job& job) -> JobResult {
    const auto deadline = std::chrono::steady_clock::now() + h.timing().busy_wait;
    for (;;) {
      enum class Turn { give_up, took, busy };
      // Testing and setting running must stay in one with_state call. Split in two, both of two
      // workers could find the repository free.
      const Turn turn = h.with_state([&](HubState& s) {
        if (background && s.yield_background) return Turn::give_up;
        Live& live = s.live[job.id];
        if (live.running) return Turn::busy;
        live.running = op;
        return Turn::took;
      });
      // The empty result carries no outcome: handle moves the progress on but leaves the summary
      // and the live state untouched.
      if (turn == Turn::give_up) return {};
      if (turn == Turn::took) break;
      // A background job does not wait for a busy repository, since a later pass can fetch it. A
      // foreground job polls until busy_wait is over and is then skipped.
      if (background || std::chrono::steady_clock::now() >= deadline)
        return JobResult{Outcome::skipped(SkipReason::busy, std::string(kBusyMessage)), std::nullopt, false};
      std::this_thread::sleep_for(h.timing().busy_poll);
    }
    emit_live(app, job.id);

    const gitops::ops::Auth auth{job.credential ? &*job.credential : nullptr, !background};
    Outcome outcome;
    switch (op) {
      case Op::clone:
        outcome = gitops::ops::clone_impl(job.url, job.target, auth,
                                          [&] { return ask_host_key(app, decisions, job.url); });
        break;
      case Op::pull: outcome = gitops::ops::pull(job.target, auth); break;
      case Op::fetch: outcome = gitops::ops::fetch(job.target, auth); break;
    }
    JobResult r{std::move(outcome), std::nullopt, true};
    // Pulls and fetches are followed by a probe even when they failed, because the folder is still
    // there. A clone that failed has no folder to look at.
    if (op != Op::clone || placed(*r.outcome)) r.probe = probe(job.target);
    return r;
  };

  // Takes one job's result, with i its index in jobs. The path is stored before the outcome is
  // counted, because a failure to store turns a good clone into a failed one.
  auto handle = [&](std::size_t i, JobResult r) {
    const Job& job = jobs[i];
    if (r.outcome && placed(*r.outcome)) {
      auto stored = with_vault(app.state(), [&](vault::Vault& v) {
        return v.set_device_local(job.id, kLocalPath, path_text(job.target));
      });
      if (!stored) {
        log::get("repos")->warn("记录本地路径失败：{}", stored.error().message);
        // Without its folder recorded the repository shows as not cloned:
        // say so. The folder stays, and a later clone links it.
        r.outcome = Outcome::failed(fmt::format("记录本地路径失败：{}", stored.error().message));
        r.probe.reset();
      }
    }
    const std::int64_t now = now_ms(app);
    h.with_state([&](HubState& s) {
      if (r.outcome) {
        summary.count(*r.outcome);
        Live& live = s.live[job.id];
        if (r.took_running) live.running.reset();
        if (r.probe) {
          live.state = r.probe->state;
          live.status = std::move(r.probe->status);
          live.error = std::move(r.probe->error);
          live.checked_at = now;
        }
        record(app, live, op, *r.outcome, background);
      }
      // Jobs that were given up count as done too; otherwise the progress would stop short of its
      // total.
      if (s.batch && s.batch_serial == serial) ++s.batch->done;
    });
    emit_live(app, job.id);
    emit_batch(app, std::nullopt);
  };

  // Undoes the registration made at the start and runs on both ways out, after success and after
  // an exception.
  auto finish = [&] {
    const std::int64_t now = now_ms(app);
    h.with_state([&](HubState& s) {
      if (background) {
        if (s.background_batches > 0) --s.background_batches;
        // Lowered only when the last background batch has ended. Sooner, another one still being
        // asked to yield would carry on.
        if (s.background_batches == 0) s.yield_background = false;
      } else if (s.foreground_batches > 0) {
        --s.foreground_batches;
      }
      if (s.batch && s.batch_serial == serial) s.batch.reset();
      // A fetch the user starts also sets this time, which puts off the next background fetch.
      if (op == Op::fetch) s.last_fetch_at = now;
    });
  };
  try {
    gitops::parallel::run_parallel(jobs, workers, work, handle);
  } catch (...) {
    finish();  // the hub's counts must not stay raised
    throw;
  }
  finish();

  // Must follow finish, so this last event carries the summary with no progress, unless a newer
  // batch is already on show.
  emit_batch(app, summary);
  app.emit("repos-changed", nullptr);
  h.refresh_tray(app);
  if (op == Op::clone && summary.cloned + summary.linked > 0) {
    if (auto* secrets = app.registry().get<SecretHook>()) secrets->poke();
  }
  return summary;
}

// Makes the cheap checks first: the setting, an idle hub and the elapsed time. Only then does it
// ask for git and read the repositories. An interval of 0 turns the background fetch off.
void background_fetch(App& app) {
  std::uint32_t minutes = 0;
  {
    AppState& st = app.state();
    std::lock_guard lock(st.settings_mutex);
    minutes = st.settings.repo_fetch_minutes;
  }
  RepoHub& h = hub(app);
  const bool idle = h.with_state([](HubState& s) { return s.foreground_batches == 0 && s.background_batches == 0; });
  if (minutes == 0 || !idle) return;
  const std::int64_t now = now_ms(app);
  const auto last = h.with_state([](HubState& s) { return s.last_fetch_at; });
  // With 30 minutes set, the gap must reach 1,800,000 ms. Widening before the multiplication
  // matters: in 32 bits the product would wrap from 71,583 minutes on. With no earlier fetch the
  // pass goes ahead.
  if (last && now - *last < static_cast<std::int64_t>(minutes) * 60'000) return;

  if (!h.timing().git_version()) return;  // afresh: git may have gone
  auto list = repos(app);
  if (!list) return;
  const auto chosen = select(*list, Op::fetch, nullptr);
  const fs::path root = effective_root(app);
  auto built = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<Jobs> {
    return make_jobs(v, chosen, Op::fetch, root);
  });
  if (!built) return;
  if (built->jobs.empty()) {
    const std::int64_t at = now_ms(app);
    // Counts as a fetch although nothing ran, so an empty list is not built again until the
    // interval has passed.
    h.with_state([&](HubState& s) { s.last_fetch_at = at; });
    return;
  }
  log::get("repos")->info("后台 fetch {} 个仓库", built->jobs.size());
  // No decided outcomes are passed: select took only repositories with a local path, so make_jobs
  // had nothing to decide.
  run_batch(app, Op::fetch, std::move(built->jobs), {}, true);
}

// Runs as a foreground batch, so background fetches yield to it. The lambda holds app by
// reference, so app must outlive the run. Early failures end it silently; exceptions are logged.
void pull_all_in_background(App& app) {
  hub(app).run_owned([&app] {
    try {
      if (!ensure_git(app)) return;
      auto list = repos(app);
      if (!list) return;
      const auto chosen = select(*list, Op::pull, nullptr);
      const fs::path root = effective_root(app);
      auto built = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<Jobs> {
        return make_jobs(v, chosen, Op::pull, root);
      });
      if (!built) return;
      run_batch(app, Op::pull, std::move(built->jobs), built->decided, false);
    } catch (const std::exception& e) {
      log::get("repos")->error("全部拉取失败：{}", e.what());
    }
  });
}

// Puts the hub in the registry under both types before starting it, so whatever start sets going
// can already find it there.
std::shared_ptr<RepoHub> spawn(App& app, HubTiming timing) {
  auto h = std::make_shared<RepoHub>(std::move(timing));
  app.registry().put(h);
  app.registry().put<RepoHook>(h);
  try {
    h->start(app);
  } catch (const std::exception&) {
    fatal("启动仓库后台线程");
  }
  return h;
}

}  // namespace zq::app::repos
