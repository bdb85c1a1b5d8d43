// The agent hub: server task lifecycle, confirmation queue, remembered
// approvals, usage history and unlock gate.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <zq/app/agent.hpp>
#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/log.hpp>
#include <zq/app/ssh_setup.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/vault.hpp>

namespace zq::app::agent {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRuntimeFolder = "dev.torvanel.torvanel";
constexpr const char* kSocketName = "agent.sock";

auto logger() { return log::get("torvanel_lib::ssh_agent"); }

// Can be null; callers test the pointer before they show or hide anything.
WindowHost* windows(App& app) { return app.registry().get<WindowHost>(); }

// Whether something accepts connections at `path` (a live agent of another
// process must keep its socket).
bool socket_answers(const fs::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL in sun_path; one that does not fit counts as
  // not answering.
  if (path.native().size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Matching is exact; other text gives nullopt rather than a default answer.
std::optional<Answer> answer_from(std::string_view text) {
  if (text == "deny") return Answer::deny;
  if (text == "once") return Answer::once;
  if (text == "remember") return Answer::remember;
  return std::nullopt;
}

// Optional fields without a value are written as null, so the keys are present in every request.
Json ConfirmRequest::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["key_id"] = key_id;
  j["key_name"] = key_name;
  j["fingerprint"] = fingerprint;
  j["app"] = app ? Json(*app) : Json(nullptr);
  j["commands"] = commands;
  j["origin"] = origin;
  j["host"] = host ? Json(*host) : Json(nullptr);
  j["forwarded"] = forwarded;
  j["locked"] = locked;
  j["deadline"] = deadline;
  j["exe"] = exe ? Json(*exe) : Json(nullptr);
  return j;
}

Json Usage::to_json() const {
  Json j = Json::object();
  j["at"] = at;
  j["key_name"] = key_name;
  j["client"] = client;
  j["host"] = host ? Json(*host) : Json(nullptr);
  j["allowed"] = allowed;
  return j;
}

// The runtime directory is used only when its path is absolute and it is a directory owned by the
// effective user with mode exactly 0700. Otherwise the socket goes beside the vault file, or into
// the data directory if the vault path has no parent. run_task() and stop() each work the path out
// anew, so both depend on getting the same result.
fs::path endpoint(App& app) {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
    struct stat st{};
    if (::stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700)
      return fs::path(run) / kRuntimeFolder / kSocketName;
  }
  const fs::path& vault = app.state().vault_path;
  const fs::path dir = vault.has_parent_path() ? vault.parent_path() : app.state().data_dir;
  return dir / kSocketName;
}

// Nullopt means there is no vault at all, which differs from a vault that is present but locked.
std::optional<VaultState> vault_state(App& app) {
  AppState& s = app.state();
  std::lock_guard lock(s.vault_mutex);
  if (!s.vault) return std::nullopt;
  return VaultState{s.vault->account().id, s.vault->is_unlocked()};
}

// ---- hub ----------------------------------------------------------------------

struct AgentHub::Task {
  // Guards aborted and server, which the task's thread and stop() both touch. The thread member is
  // instead handed over through task_ under the hub's mutex_.
  std::mutex mutex;
  bool aborted = false;
  std::shared_ptr<ssh::agent::Server> server;
  std::thread thread;
};

AgentHub::AgentHub(App& app, Timing timing) : app_(app), timing_(timing) {}

AgentHub::~AgentHub() { shutdown(); }

void AgentHub::emit_changed() { app_.emit(kAgentChanged, nullptr); }

// The first call wins: once fired is set, later answers are dropped, so a late denial cannot
// overturn an approval already given.
void AgentHub::send(const std::shared_ptr<Signal>& s, std::optional<Answer> a) {
  {
    std::lock_guard lock(s->mutex);
    if (s->fired) return;
    s->fired = true;
    s->answer = a;
  }
  s->cv.notify_all();
}

// Does nothing while a task exists. The thread is created with mutex_ held, so a quick set_state()
// from it has to wait until task_->thread is assigned.
void AgentHub::start() {
  std::lock_guard lock(mutex_);
  if (task_) return;
  const std::uint64_t g = ++generation_;
  error_.reset();
  service_conflict_ = false;
  task_ = std::make_shared<Task>();
  task_->thread = std::thread([this, t = task_, g] { run_task(t, g); });
}

// Body of the server thread: binds, publishes the server in the task so that stop() can reach it,
// then serves until run() returns. Both the start and the end are reported through set_state()
// with the generation given at start.
void AgentHub::run_task(std::shared_ptr<Task> task, std::uint64_t generation) {
  const fs::path path = endpoint(app_);
  auto backend = std::make_shared<VaultBackend>(app_);
  std::optional<std::string> failure;
  auto bound = ssh::agent::Server::bind(path);
  if (!bound) {
    failure = "SSH Agent 启动失败：" + bound.error().text;
  } else {
    std::shared_ptr<ssh::agent::Server> server = std::move(*bound);
    {
      std::lock_guard lock(task->mutex);
      // stop() came during the bind and found no server to stop, so this thread has to leave by
      // itself instead of serving.
      if (task->aborted) return;
      task->server = server;
    }
    logger()->info("SSH Agent 已启动：{}", path.string());
    set_state(generation, true, std::nullopt);
    ssh::agent::Hooks hooks;
    hooks.log = [](const std::string& line) { log::get("zq_ssh::agent")->info("{}", line); };
    auto served = server->run(backend, hooks);
    if (!served) failure = "SSH Agent 已停止：" + served.error().text;
  }
  {
    std::lock_guard lock(task->mutex);
    if (task->aborted) return;  // stopped: an aborted task never reports
  }
  if (failure) logger()->warn("{}", *failure);
  set_state(generation, false, failure ? std::optional<AgentFailure>(AgentFailure{*failure, false}) : std::nullopt);
}

void AgentHub::set_state(std::uint64_t generation, bool running, std::optional<AgentFailure> failure) {
  std::thread ending;
  {
    std::lock_guard lock(mutex_);
    // Drops reports from a task that has been replaced or stopped. If start() made generation 1
    // and stop() raised it to 2, a late report carrying 1 changes nothing.
    if (generation != generation_) return;
    running_ = running;
    if (!running && task_) {
      // The task ends by itself; it is not waited for.
      ending = std::move(task_->thread);
      task_.reset();
    }
    service_conflict_ = failure ? failure->service_conflict : false;
    error_ = failure ? std::optional<std::string>(failure->message) : std::nullopt;
  }
  // When run_task() reports its end, this is the task's own thread, which cannot join itself;
  // destroying a std::thread that is still joinable would terminate the process.
  if (ending.joinable()) ending.detach();
  emit_changed();
}

// Raising the generation first makes reports from the old task stale. The join happens with
// neither mutex held, because the ending thread may need both of them to finish.
void AgentHub::stop() {
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    task = std::move(task_);
    running_ = false;
    error_.reset();
    service_conflict_ = false;
  }
  if (task) {
    {
      std::lock_guard lock(task->mutex);
      task->aborted = true;
      if (task->server) task->server->stop();
    }
    if (task->thread.joinable()) {
      // A thread cannot join itself, so a stop coming from the server thread detaches it instead.
      if (task->thread.get_id() == std::this_thread::get_id())
        task->thread.detach();
      else
        task->thread.join();
    }
    std::lock_guard lock(task->mutex);
    task->server.reset();  // closes the listener
  }
  // A socket on which another process's agent answers is not ours to remove.
  const fs::path path = endpoint(app_);
  std::error_code ec;
  // Must follow the closing of the listener, or our own socket would still answer and be left
  // behind. symlink_status() does not follow links, so a link or an ordinary file at this path
  // stays.
  if (fs::is_socket(fs::symlink_status(path, ec)) && !socket_answers(path)) fs::remove(path, ec);
  deny_all();
  emit_changed();
}

// Also run by the destructor, so it may run twice; the second pass finds no task and no waiters.
// Waiters are fired without an answer, which ends their wait at once.
void AgentHub::shutdown() {
  stop();
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters = std::move(waiters_);
    waiters_.clear();
  }
  for (auto& w : waiters) send(w.wake, std::nullopt);
  ssh::agent::close_all_connections();
}

// The second field means starting: a task exists but has not yet reported that it is running.
AgentHub::Status AgentHub::status() {
  std::lock_guard lock(mutex_);
  return Status{running_, task_ != nullptr && !running_, error_, service_conflict_, generation_};
}

// The caller must hold mutex_, as vault_changed() does.
void AgentHub::reset_gate() {
  waiting_.clear();
  dismissed_.clear();
  last_event_.reset();
  after_dismissal_ = false;
}

// Returns the cached key list or reads it anew, without holding the lock during the read. If
// drop_offered() or another read raises the generation meanwhile, say from 5 to 6, the result
// still goes to this caller but is not cached. Errors are not cached either.
CmdResult<AgentHub::OfferedKeys> AgentHub::offered_keys() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(offered_mutex_);
    if (offered_) return offered_;
    generation = ++offered_generation_;
    offered_.reset();
  }
  auto read = sshkeys::offered(app_);
  if (!read) return std::unexpected(std::move(read.error()));
  auto keys = std::make_shared<const std::vector<sshkeys::KeyEntry>>(std::move(read->keys));
  std::lock_guard lock(offered_mutex_);
  if (offered_generation_ == generation) offered_ = keys;
  return keys;
}

void AgentHub::drop_offered() {
  std::lock_guard lock(offered_mutex_);
  ++offered_generation_;
  offered_.reset();
}

void AgentHub::vault_changed(bool unlocked) {
  drop_offered();
  // The exchange tells a real change from a repeated notice. Only a real change, in either
  // direction, clears the remembered approvals, and only a real unlock reopens the gate for
  // dismissed origins.
  const bool previous = unlocked_.exchange(unlocked);
  std::vector<std::shared_ptr<Signal>> wake;
  if (previous != unlocked) {
    std::lock_guard lock(mutex_);
    approved_.clear();
    if (unlocked) reset_gate();
    for (const auto& w : waiters_) wake.push_back(w.wake);
  }
  if (unlocked) {
    // Waiters watch the unlocked flag; let them look at it now.
    for (auto& s : wake) {
      { std::lock_guard lock(s->mutex); }
      // Taking the signal's mutex after unlocked_ was set closes the gap between a waiter testing
      // the flag and going to sleep. Without it the notification could fall into that gap and the
      // waiter would sleep on until its timeout.
      s->cv.notify_all();
    }
    return;
  }
  deny_all();
}

// Clears what was learned from use: the key cache, approvals and history. Requests waiting for an
// unlock are left waiting.
void AgentHub::forget() {
  drop_offered();
  wipe_cache();
  {
    std::lock_guard lock(mutex_);
    approved_.clear();
    recent_.clear();
  }
  deny_all();
  emit_changed();
}

// ---- confirmation queue ----------------------------------------------------------

std::optional<Answer> AgentHub::ask(ConfirmRequest request) {
  // Blocks the calling thread until an answer arrives or timing_.confirm runs out, which gives
  // nullopt. The id is copied first because the request is moved into the queue.
  const std::uint64_t id = request.id;
  auto reply = std::make_shared<Signal>();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Pending{std::move(request), reply});
  }
  if (auto* w = windows(app_)) w->show_confirm();
  app_.emit("agent-confirm", nullptr);
  std::optional<Answer> answer;
  {
    std::unique_lock lock(reply->mutex);
    // Testing fired also covers an answer that came before the wait began.
    reply->cv.wait_for(lock, timing_.confirm, [&] { return reply->fired; });
    answer = reply->answer;
  }
  bool empty = false;
  {
    std::lock_guard lock(mutex_);
    // After a timeout the entry is still queued and must go; after answer() or deny_all() it is
    // already gone. Since entries are matched by id, ids must be unique within the queue.
    std::erase_if(queue_, [&](const Pending& p) { return p.request.id == id; });
    empty = queue_.empty();
  }
  if (empty)
    if (auto* w = windows(app_)) w->hide_confirm();
  app_.emit("agent-confirm", nullptr);
  return answer;
}

// An id no longer queued, because it timed out or was answered, is ignored. With an empty
// approval, remember still reaches the asker but nothing is recorded here.
void AgentHub::answer(std::uint64_t id, Answer answer) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Pending& p) { return p.request.id == id; });
  if (it == queue_.end()) return;
  Pending found = std::move(*it);
  queue_.erase(it);
  // Remembered by the client's executable, never by its display name: a
  // renamed copy of a program shares the name, not the file.
  if (answer == Answer::remember && !found.request.approval.empty()) {
    const auto& key = found.request.key_id;
    const auto& approval = found.request.approval;
    // Queued requests with the same key and approval are settled along with this one. With A, A, B
    // queued, remembering the first A also releases the second, while B stays.
    std::vector<Pending> same;
    for (auto p = queue_.begin(); p != queue_.end();) {
      if (p->request.key_id == key && p->request.approval == approval) {
        same.push_back(std::move(*p));
        p = queue_.erase(p);
      } else {
        ++p;
      }
    }
    approved_.emplace(key, approval);
    for (auto& p : same) send(p.reply, Answer::once);
  }
  // Signals are fired here with mutex_ held, so code holding a signal's mutex must not take
  // mutex_. ask() keeps to this by releasing the reply's lock before it locks the hub.
  send(found.reply, answer);
}

std::optional<Json> AgentHub::pending() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  Json j = Json::object();
  j["request"] = queue_.front().request.to_json();
  // The count includes the request at the front, so a lone request gives 1.
  j["queued"] = queue_.size();
  return j;
}

bool AgentHub::approved(const std::string& key_id, const std::string& approval) {
  // Matches answer(), which never records an empty approval.
  if (approval.empty()) return false;
  std::lock_guard lock(mutex_);
  return approved_.contains({key_id, approval});
}

void AgentHub::deny_all() {
  std::deque<Pending> taken;
  {
    std::lock_guard lock(mutex_);
    // The queue is emptied under the lock and the replies are sent after it, so each asker wakes
    // to find its entry already removed.
    taken.swap(queue_);
  }
  for (auto& p : taken) send(p.reply, Answer::deny);
  if (auto* w = windows(app_)) w->hide_confirm();
}

// ---- unlock gate ----------------------------------------------------------------

std::optional<Ticket> AgentHub::prompt_unlock(const ssh::peer::Client& client) {
  // Nullopt refuses the client at once. Otherwise the ticket is registered for wait_unlock(), and
  // its waiter entry stays until finish(), a dismissal or a shutdown removes it.
  const std::string origin = client.origin();
  bool prompt = false;
  Ticket ticket;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // An origin whose prompt was dismissed stays refused, however long ago that was, until an
    // unlock resets the gate.
    if (dismissed_.contains(origin)) return std::nullopt;
    if (!last_event_) {
      last_event_ = now;
      after_dismissal_ = false;
      prompt = true;
    } else {
      const auto since = now > *last_event_ ? now - *last_event_ : std::chrono::steady_clock::duration::zero();
      // With a gap of 60 s, a request at 0 s prompts, one at 30 s waits without a new prompt, and
      // one at 70 s prompts again. If the user dismisses at 30 s, another origin is refused at 50
      // s but prompts at 95 s.
      const bool within = since < timing_.prompt_gap;
      if (within && after_dismissal_) return std::nullopt;
      if (!within) {
        last_event_ = now;
        after_dismissal_ = false;
        prompt = true;
      }
    }
    waiting_.insert(origin);
    ticket.id = ++next_ticket_;
    ticket.woken = std::make_shared<Signal>();
    // Registered before the prompt is shown, so that a quick dismissal finds this waiter.
    waiters_.push_back(Waiter{ticket.id, ticket.woken});
  }
  if (prompt) {
    if (auto* w = windows(app_)) w->show_main();
    app_.emit_to(kMainLabel, "agent-unlock", Json(client.describe()));
  }
  return ticket;
}

bool AgentHub::wait_unlock(const Ticket& ticket) {
  std::unique_lock lock(ticket.woken->mutex);
  ticket.woken->cv.wait_for(lock, timing_.unlock_wait, [&] { return unlocked_.load() || ticket.woken->fired; });
  // The flag decides, not the signal: a waiter fired by a dismissal or shutdown, or one that timed
  // out, gets false unless the vault is unlocked by now.
  return unlocked_.load();
}

// Harmless when a dismissal or shutdown has already removed the waiter.
void AgentHub::finish(std::uint64_t ticket_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(waiters_, [&](const Waiter& w) { return w.id == ticket_id; });
}

void AgentHub::dismiss_unlock() {
  {
    std::lock_guard lock(mutex_);
    // Origins stay in waiting_ after their requests time out, so closing an old prompt still
    // counts as a dismissal. With none recorded since the last reset or dismissal, there is
    // nothing to refuse.
    if (waiting_.empty()) return;
    for (auto& w : waiters_) send(w.wake, std::nullopt);
    waiters_.clear();
    dismissed_.merge(waiting_);
    // merge() leaves behind origins that dismissed_ already holds, so the rest is cleared here.
    waiting_.clear();
    last_event_ = std::chrono::steady_clock::now();
    after_dismissal_ = true;
  }
  logger()->info("SSH Agent：用户关掉了解锁界面，拒绝等待解锁的请求");
  app_.emit_to(kMainLabel, "agent-unlock", nullptr);
}

// ---- usage history ------------------------------------------------------------------

void AgentHub::add_usage(Usage usage) {
  {
    std::lock_guard lock(mutex_);
    // Newest first, so trimming from the back drops the oldest entries.
    recent_.push_front(std::move(usage));
    while (recent_.size() > kRecentLines) recent_.pop_back();
  }
  emit_changed();
}

std::vector<Usage> AgentHub::recent() {
  std::lock_guard lock(mutex_);
  return {recent_.begin(), recent_.end()};
}

// ---- set-up and window calls ---------------------------------------------------------

std::shared_ptr<AgentHub> set_up(App& app, Timing timing) {
  auto hub = std::make_shared<AgentHub>(app, timing);
  app.registry().put(hub);
  // The same hub is registered under a second type, so a lookup by either one reaches this
  // instance. This happens in every mode, while the server starts only in agent mode.
  app.registry().put<AgentHook>(hub);
  if (settings_snapshot(app.state()).ssh_mode == SshMode::agent) {
    // The configuration is written before the agent starts; a failure does
    // not keep the agent from starting.
    if (auto setup = apply_setup(app); !setup) logger()->warn("自动配置 SSH Agent 失败：{}", setup.error().message);
    hub->start();
  }
  return hub;
}

void on_confirm_closed(App& app) {
  // Closing the window denies every queued request, not just the one on display.
  if (auto* hub = app.registry().get<AgentHub>()) hub->deny_all();
}

void on_unlock_dismissed(App& app) {
  if (auto* hub = app.registry().get<AgentHub>()) hub->dismiss_unlock();
}

}  // namespace zq::app::agent
