/*
 * Turns each request to a desktop facility into one Json line for a shared writer and, where a
 * reply is expected, gives back an answer set beforehand. State that tests can change or read
 * lives behind a mutex in its own object, and no line is written while that mutex is held. Dialog
 * answers come from a queue in the order they were pushed. The confirmation window is different:
 * showing it wakes a worker thread, which fetches pending requests and answers them through the
 * supplied call until none is left.
 */
#include <zq/test/platform.hpp>

#include <zq/app/start.hpp>

namespace zq::test {

namespace {

void write(const LineWriter& w, Json line) {
  // Calling an empty std::function would throw std::bad_function_call.
  if (w) w(line);
}

// An absent value becomes an explicit null, so the key is still present in the line.
Json or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

// ---- events --------------------------------------------------------------------

void LineEvents::emit(std::string_view name, const Json& payload) {
  Json line = Json::object();
  line["event"] = std::string(name);
  line["payload"] = payload;
  write(write_, std::move(line));
}

void LineEvents::emit_to(const std::string& window, std::string_view name, const Json& payload) {
  Json line = Json::object();
  line["event"] = std::string(name);
  line["payload"] = payload;
  line["window"] = window;
  write(write_, std::move(line));
}

// ---- clipboard -----------------------------------------------------------------

std::expected<void, std::string> MemoryClipboard::set_text(std::string_view text, bool secret) {
  // Checked before anything changes: a failed write keeps the previous text and flag and writes no
  // line.
  if (fail.load()) return std::unexpected(std::string("no clipboard"));
  {
    std::lock_guard lock(mutex_);
    text_ = core::SecretBytes::from_string(text);
    secret_ = secret;
  }
  // Written after the lock is released, so a writer that reads the clipboard back does not
  // deadlock on the non-recursive mutex.
  write(write_, Json::object({{"clipboard", std::string(text)}}));
  return {};
}

std::optional<core::SecretBytes> MemoryClipboard::read_text() {
  std::lock_guard lock(mutex_);
  return text_;
}

void MemoryClipboard::clear() {
  {
    std::lock_guard lock(mutex_);
    // Only the text goes; secret() keeps reporting the flag of the last successful set_text.
    text_.reset();
  }
  // Counts calls, even on an empty clipboard. put_image also drops the text but is not counted, so
  // the two can be told apart.
  ++clears;
}

void MemoryClipboard::put_image() {
  std::lock_guard lock(mutex_);
  text_.reset();
}

std::optional<std::string> MemoryClipboard::text() {
  std::lock_guard lock(mutex_);
  if (!text_) return std::nullopt;
  // Built from pointer and size, so embedded zero bytes survive; empty text gives an empty string,
  // not nullopt.
  return std::string(reinterpret_cast<const char*>(text_->data()), text_->size());
}

bool MemoryClipboard::secret() {
  std::lock_guard lock(mutex_);
  return secret_;
}

// ---- opener --------------------------------------------------------------------

std::expected<void, std::string> MemoryOpener::url(const std::string& url) {
  write(write_, Json::object({{"opened", Json::object({{"url", url}})}}));
  return {};
}

std::expected<void, std::string> MemoryOpener::open(app::Target target, const std::string& path) {
  // Indexed by the enumerator's value, so the order must match app::Target and each target needs
  // an entry.
  static constexpr const char* names[] = {"terminal", "editor", "folder"};
  Json o = Json::object();
  o["target"] = names[static_cast<int>(target)];
  o["path"] = path;
  write(write_, Json::object({{"opened", std::move(o)}}));
  return {};
}

// ---- notifications -------------------------------------------------------------

std::expected<void, std::string> RecordingNotifier::show(const std::string& title, const std::string& body) {
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(title + "｜" + body);
  }
  Json n = Json::object();
  n["title"] = title;
  n["body"] = body;
  write(write_, Json::object({{"notification", std::move(n)}}));
  return {};
}

std::vector<std::string> RecordingNotifier::take() {
  std::lock_guard lock(mutex_);
  // Taking and emptying happen under one lock, so a notification shown meanwhile lands in this
  // result or the next, not in both.
  return std::exchange(shown_, {});
}

// ---- dialogs -------------------------------------------------------------------

std::optional<std::string> AnsweringSaveDialog::ask(const app::SaveRequest& r) {
  Json o = Json::object();
  o["title"] = r.title;
  o["file_name"] = r.file_name;
  o["folder"] = or_null(r.folder);
  o["parent"] = or_null(r.parent);
  write(write_, Json::object({{"save_dialog", std::move(o)}}));
  return answer_;
}

void QueuedDialogs::push(Json answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<std::string> QueuedDialogs::pick(const app::PickRequest& r) {
  Json o = Json::object();
  // Saving takes precedence over folders when both are set.
  o["kind"] = r.save ? "save" : r.folders ? "folders" : "files";
  o["title"] = r.title;
  o["name"] = r.save ? Json(r.name) : Json(nullptr);
  o["parent"] = or_null(r.parent);
  o["multiple"] = r.multiple;
  o["start"] = or_null(r.start);
  write(write_, Json::object({{"dialog", std::move(o)}}));
  std::vector<std::string> out;
  // A string gives one path and an array gives its strings, so ["/a", 3, "/b"] yields "/a" and
  // "/b". Anything else yields an empty list, which means cancelled.
  Json a = next();
  if (a.is_string()) out.push_back(a.get<std::string>());
  if (a.is_array())
    for (const auto& p : a)
      if (p.is_string()) out.push_back(p.get<std::string>());
  return out;
}

std::optional<std::string> QueuedDialogs::message(const app::MessageRequest& r) {
  static constexpr const char* kinds[] = {"info", "warning", "error"};
  Json o = Json::object();
  o["kind"] = "message";
  o["level"] = kinds[static_cast<int>(r.kind)];
  o["title"] = r.title;
  o["name"] = nullptr;
  o["parent"] = or_null(r.parent);
  o["message"] = r.message;
  o["buttons"] = r.buttons;
  write(write_, Json::object({{"dialog", std::move(o)}}));
  // Takes from the same queue as pick, so answers must be pushed in the order the dialogs open. A
  // non-string answer is used up and counts as cancel.
  Json a = next();
  if (a.is_string()) return a.get<std::string>();
  return std::nullopt;
}

Json QueuedDialogs::next() {
  std::lock_guard lock(mutex_);
  // Does not wait for a push: an answer has to be queued before its dialog opens.
  if (answers_.empty()) return nullptr;
  Json a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

// ---- windows -------------------------------------------------------------------

RecordingWindows::RecordingWindows(LineWriter write, std::optional<std::string> answer, Call call)
    : write_(std::move(write)), answer_(std::move(answer)), call_(std::move(call)) {
  // Without both an answer and a call no thread starts, and show_confirm merely writes its line
  // and counts.
  if (answer_ && call_) worker_ = std::thread([this] { answer_loop(); });
}

RecordingWindows::~RecordingWindows() { end(); }

// May be called repeatedly, since the thread is joinable only once. It must not run on the worker
// itself, which cannot join itself.
void RecordingWindows::end() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void RecordingWindows::op(const char* name) { write(write_, Json::object({{"window", Json::object({{"op", name}})}})); }

void RecordingWindows::show_confirm() {
  op("show_confirm");
  {
    std::lock_guard lock(mutex_);
    // The count outlives the notification, so a poke made before the worker starts waiting is not
    // lost.
    ++pokes_;
  }
  cv_.notify_all();
}

void RecordingWindows::answer_loop() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return ending_ || pokes_ > 0; });
      if (ending_) return;
      // Several pokes collapse into one pass, as the loop below drains everything pending.
      // Resetting before the drain means a poke during it causes another pass.
      pokes_ = 0;
    }
    for (;;) {
      // Called without the lock, so a command may itself call show_confirm. The loop ends once no
      // object comes back, so answering must stop a request from being pending, or it would be
      // fetched again. ending_ is not looked at here: end() waits for the drain to finish.
      auto view = call_("ssh_confirm_pending", Json::object());
      if (!view || !view->is_object()) break;
      write(write_, Json::object({{"confirm_request", (*view)["request"]}}));
      Json args = Json::object();
      args["id"] = (*view)["request"]["id"];
      args["answer"] = *answer_;
      call_("ssh_confirm_answer", args);
    }
  }
}

// ---- the whole platform --------------------------------------------------------

MemoryPlatform::MemoryPlatform(LineWriter write, std::optional<std::string> save_answer,
                               std::optional<std::string> confirm_answer, RecordingWindows::Call call)
    : events(std::make_shared<LineEvents>(write)),
      clipboard(std::make_shared<MemoryClipboard>(write)),
      opener(std::make_shared<MemoryOpener>(write)),
      idle(std::make_shared<NoIdle>()),
      notifier(std::make_shared<RecordingNotifier>(write)),
      save_dialog(std::make_shared<AnsweringSaveDialog>(std::move(save_answer), write)),
      dialogs(std::make_shared<QueuedDialogs>(write)),
      windows(std::make_shared<RecordingWindows>(write, std::move(confirm_answer), std::move(call))) {}

app::Platform MemoryPlatform::platform() const {
  app::Platform p;
  p.events = events;
  p.clipboard = clipboard;
  p.opener = opener;
  p.idle = idle;
  p.notifier = notifier;
  p.save_dialog = save_dialog;
  p.dialogs = dialogs;
  p.windows = windows;
  p.watch_screen_lock = screen_lock_on_own_thread();
  return p;
}

}  // namespace zq::test
