// torvanel-cmd: the application state without windows, driven by JSON lines.
//
//   torvanel-cmd --data DIR [--config DIR2] [--secret-service] [--cheap-kdf]
//                [--save-answer PATH] [quota options, see quota_options.hpp]
//                [sync options, see sync_options.hpp]
//                [secret-file checker options, see secrets_options.hpp]
//                [file-transfer options, see files_options.hpp]
//                [updater and wipe options, see update_options.hpp]
//
// DIR holds vault.db and blobs/, DIR2 (default DIR) settings.json. The
// keychain is an in-memory one that lives as long as the process, unless
// --secret-service asks for the desktop's Secret Service. --cheap-kdf makes
// create_vault derive at the lowest cost (64 MiB, 1 pass, 1 lane). Each line
// on standard input is one request:
//   {"cmd": "<name>", "args": {...}}                      (args optional)
//   {"cmd": "<name>", "bytes": "<base64>", "headers": {...}}  (byte payload)
// Each request is dispatched through the same dispatcher the windows use;
// the driver waits for its answer and writes one line:
//   {"ok": <answer>}  |  {"ok_bytes": "<base64>"}  |  {"err": <failure>}
// Meanwhile it writes {"event": "<name>", "payload": <payload>} for every
// event, {"clipboard": "<text>"} for every clipboard copy and
// {"opened": {...}} for every URL or path handed to the desktop and
// {"save_dialog": {...}} for every save dialog asked for, which answers the
// --save-answer text (or cancels without it). Pickers (their save mode
// too) and message boxes answer from a queue: a line {"dialog_answer": <array | text | null>}
// queues one answer (an array of paths for a picker, a text for one path or a
// button label, null to cancel), an empty queue cancels, and each dialog
// writes {"dialog": {"kind", "title", "name", "parent", ...}}. A line that
// is not a request gives {"driver_error": "<why>"}. Logs go to standard
// error. Desktop facilities are in-memory stand-ins.
//
// --ssh-agent starts the SSH agent (off by default) with a window stand-in
// that writes {"window": {"op": …}} for every window operation. With
// --confirm once|remember|deny each signing request is answered through
// ssh_confirm_pending (its view written as {"confirm_request": …}) and
// ssh_confirm_answer. A line {"window_close": "confirm"} closes the
// confirmation window, {"window_close": "main"} the main window.
// --confirm-ms, --unlock-ms and --prompt-gap-ms shorten the agent's waits;
// --cache-load-ms holds each locked-state cache load open that long;
// --cache-steps writes {"agent_cache": "load"} as such a load begins its hold
// and {"agent_cache": "refreshed"} after each background rewrite of the cache
// (written or found unchanged). With
// --ssh-agent the key-files worker runs too.
//
// --hosting-endpoint http://127.0.0.1:PORT points the repository listings
// at a loopback stand-in of GitHub, GitLab and Gitee.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include <sodium.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <zq/app/agent.hpp>
#include <zq/app/ssh_files.hpp>
#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dialogs.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/json_read.hpp>
#include <zq/app/log.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/settings.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_commands.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/vault.hpp>
#include <zq/gitops/hosting.hpp>
#include <zq/native/keychain/keystore.hpp>

#include "files_options.hpp"
#include "quota_options.hpp"
#include "secrets_options.hpp"
#include "sync_options.hpp"
#include "update_options.hpp"

namespace {

using zq::app::Json;

std::mutex g_out_mutex;

void write_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_base64(const zq::app::Bytes& b) {
  std::string out(sodium_base64_encoded_len(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // terminator
  return out;
}

std::optional<zq::app::Bytes> from_base64(const std::string& s) {
  if (s.empty()) return zq::app::Bytes{};  // an empty payload: no buffer to hand to libsodium
  zq::app::Bytes out(s.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), s.data(), s.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

class LineEvents : public zq::app::EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override {
    Json line = Json::object();
    line["event"] = std::string(name);
    line["payload"] = payload;
    write_line(dump(line));
  }
  void emit_to(const std::string& window, std::string_view name, const Json& payload) override {
    Json line = Json::object();
    line["event"] = std::string(name);
    line["payload"] = payload;
    line["window"] = window;
    write_line(dump(line));
  }
};

class MemoryClipboard : public zq::app::Clipboard {
 public:
  std::expected<void, std::string> set_text(std::string_view text, bool) override {
    {
      std::lock_guard lock(mutex_);
      text_ = zq::core::SecretBytes::from_string(text);
      has_text_ = true;
    }
    Json line = Json::object();
    line["clipboard"] = std::string(text);
    write_line(dump(line));
    return {};
  }
  std::optional<zq::core::SecretBytes> read_text() override {
    std::lock_guard lock(mutex_);
    if (!has_text_) return std::nullopt;
    return text_;
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    text_.clear();
    has_text_ = false;
  }

 private:
  std::mutex mutex_;
  zq::core::SecretBytes text_;
  bool has_text_ = false;
};

class MemoryOpener : public zq::app::Opener {
 public:
  std::expected<void, std::string> url(const std::string& url) override {
    Json line = Json::object();
    line["opened"] = Json::object({{"url", url}});
    write_line(dump(line));
    return {};
  }
  std::expected<void, std::string> open(zq::app::Target target, const std::string& path) override {
    static constexpr const char* names[] = {"terminal", "editor", "folder"};
    Json line = Json::object();
    Json o = Json::object();
    o["target"] = names[static_cast<int>(target)];
    o["path"] = path;
    line["opened"] = std::move(o);
    write_line(dump(line));
    return {};
  }
};

class AnsweringSaveDialog : public zq::app::SaveDialog {
 public:
  explicit AnsweringSaveDialog(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  std::optional<std::string> ask(const zq::app::SaveRequest& r) override {
    Json o = Json::object();
    o["title"] = r.title;
    o["file_name"] = r.file_name;
    o["folder"] = r.folder ? Json(*r.folder) : Json(nullptr);
    o["parent"] = r.parent ? Json(*r.parent) : Json(nullptr);
    write_line(dump(Json::object({{"save_dialog", o}})));
    return answer_;
  }

 private:
  std::optional<std::string> answer_;
};

// Answers pickers and message boxes from the queue the input lines fill.
class QueuedDialogs : public zq::app::Dialogs {
 public:
  void push(Json answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<std::string> pick(const zq::app::PickRequest& r) override {
    Json o = Json::object();
    o["kind"] = r.save ? "save" : r.folders ? "folders" : "files";
    o["title"] = r.title;
    o["name"] = r.save ? Json(r.name) : Json(nullptr);
    o["parent"] = r.parent ? Json(*r.parent) : Json(nullptr);
    o["multiple"] = r.multiple;
    o["start"] = r.start ? Json(*r.start) : Json(nullptr);
    report(o);
    std::vector<std::string> out;
    Json a = next();
    if (a.is_string()) out.push_back(a.get<std::string>());
    if (a.is_array())
      for (const auto& p : a)
        if (p.is_string()) out.push_back(p.get<std::string>());
    return out;
  }
  std::optional<std::string> message(const zq::app::MessageRequest& r) override {
    static constexpr const char* kinds[] = {"info", "warning", "error"};
    Json o = Json::object();
    o["kind"] = "message";
    o["level"] = kinds[static_cast<int>(r.kind)];
    o["title"] = r.title;
    o["name"] = nullptr;
    o["parent"] = r.parent ? Json(*r.parent) : Json(nullptr);
    o["message"] = r.message;
    o["buttons"] = r.buttons;
    report(o);
    Json a = next();
    if (a.is_string()) return a.get<std::string>();
    return std::nullopt;
  }

 private:
  static void report(const Json& o) { write_line(dump(Json::object({{"dialog", o}}))); }
  Json next() {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return nullptr;
    Json a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }
  std::mutex mutex_;
  std::deque<Json> answers_;
};

// The windows of the agent, as lines; with an answer mode it also plays the
// user of the confirmation window, through the window's two commands.
class AgentWindows : public zq::app::WindowHost {
 public:
  using Call = std::function<std::optional<Json>(const std::string&, Json)>;
  AgentWindows(std::optional<std::string> answer, Call call) : answer_(std::move(answer)), call_(std::move(call)) {
    if (answer_) worker_ = std::thread([this] { answer_loop(); });
  }
  ~AgentWindows() override { end(); }
  void end() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  void show_main() override { op("show_main"); }
  void hide_main_window() override { op("hide_main"); }
  void hide_panel() override { op("hide_panel"); }
  void show_panel() override { op("show_panel"); }
  bool is_visible(const char*) override { return false; }
  void on_panel_shortcut() override { op("panel_shortcut"); }
  void show_confirm() override {
    op("show_confirm");
    {
      std::lock_guard lock(mutex_);
      ++pokes_;
    }
    cv_.notify_all();
  }
  void hide_confirm() override { op("hide_confirm"); }
  void show_preview(const std::string&) override { op("show_preview"); }
  void close_preview() override { op("close_preview"); }
  void activate_app() override {}

 private:
  static void op(const char* name) { write_line(dump(Json::object({{"window", Json::object({{"op", name}})}}))); }
  void answer_loop() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return ending_ || pokes_ > 0; });
        if (ending_) return;
        pokes_ = 0;
      }
      for (;;) {
        auto view = call_("ssh_confirm_pending", Json::object());
        if (!view || !view->is_object()) break;
        write_line(dump(Json::object({{"confirm_request", (*view)["request"]}})));
        Json args = Json::object();
        args["id"] = (*view)["request"]["id"];
        args["answer"] = *answer_;
        call_("ssh_confirm_answer", args);
      }
    }
  }
  std::optional<std::string> answer_;
  Call call_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t pokes_ = 0;
  bool ending_ = false;
  std::thread worker_;
};

class NoIdle : public zq::app::IdleClock {
 public:
  std::chrono::duration<double> idle() override { return std::chrono::duration<double>::zero(); }
};

// "scheme://host:port" as the hosting listings' stand-in.
std::optional<zq::gitops::hosting::Endpoint> endpoint_from(const std::string& text) {
  const auto sep = text.find("://");
  const auto colon = text.rfind(':');
  if (sep == std::string::npos || colon == std::string::npos || colon <= sep + 3) return std::nullopt;
  const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  if (port <= 0 || port > 65535) return std::nullopt;
  return zq::gitops::hosting::Endpoint{text.substr(0, sep), text.substr(sep + 3, colon - sep - 3),
                                       static_cast<std::uint16_t>(port)};
}

int usage() {
  std::fprintf(stderr, "usage: torvanel-cmd --data DIR [--config DIR] [--secret-service] [--cheap-kdf] [--save-answer PATH]\n");
  return 2;
}

// Turns one input line into a request; the error is the driver's complaint.
std::expected<zq::app::CommandRequest, std::string> parse_request(const std::string& line) {
  std::vector<zq::app::json_read::DuplicateKey> duplicates;
  Json j = zq::app::json_read::parse_noting_duplicates(line, duplicates).value_or(Json());
  if (!j.is_object()) return std::unexpected(std::string("line is not a JSON object"));
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return std::unexpected(std::string("missing string member \"cmd\""));
  zq::app::CommandRequest req;
  req.name = cmd->get<std::string>();
  if (auto b = j.find("bytes"); b != j.end()) {
    if (!b->is_string()) return std::unexpected(std::string("\"bytes\" must be base64 text"));
    auto bytes = from_base64(b->get<std::string>());
    if (!bytes) return std::unexpected(std::string("\"bytes\" is not valid base64"));
    req.payload = std::move(*bytes);
  } else if (auto a = j.find("args"); a != j.end()) {
    req.payload = *a;
  } else {
    req.payload = Json::object();
  }
  // The arguments' duplicates, as the windows' bridge reports them.
  for (auto& d : duplicates) {
    if (d.path.empty() || d.path.front() != "args") continue;
    d.path.erase(d.path.begin());
    req.duplicates.push_back(std::move(d));
  }
  if (auto h = j.find("headers"); h != j.end() && h->is_object()) {
    for (const auto& [k, v] : h->items())
      if (v.is_string()) req.headers[k] = v.get<std::string>();
  }
  return req;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data, config;
  bool secret_service = false, cheap_kdf = false, ssh_agent = false;
  std::optional<std::string> save_answer, confirm;
  std::optional<zq::gitops::hosting::Endpoint> hosting_endpoint;
  zq::app::agent::Timing timing;
  torvanel_cmd::QuotaOptions quota;
  torvanel_cmd::SecretsOptions secrets;
  torvanel_cmd::FilesOptions files;
  zq::cmd::SyncDriverOptions sync_options;
  torvanel_cmd::UpdateOptions update;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--s") && zq::cmd::parse_sync_option(i, argc, argv, sync_options)) {
      continue;
    } else if ((a == "--data" || a == "--config") && i + 1 < argc) {
      (a == "--data" ? data : config) = argv[++i];
    } else if (a == "--save-answer" && i + 1 < argc) {
      save_answer = argv[++i];
    } else if (a == "--secret-service") {
      secret_service = true;
    } else if (a == "--cheap-kdf") {
      cheap_kdf = true;
    } else if (torvanel_cmd::parse_quota_option(quota, argc, argv, i)) {
      // taken by the quota options
    } else if (a == "--hosting-endpoint" && i + 1 < argc) {
      hosting_endpoint = endpoint_from(argv[++i]);
      if (!hosting_endpoint) return usage();
    } else if (torvanel_cmd::parse_secrets_option(secrets, argc, argv, i)) {
      // taken by the secret-file checker options
    } else if (torvanel_cmd::parse_files_option(files, argc, argv, i)) {
      // taken by the file-transfer options
    } else if (torvanel_cmd::parse_update_option(update, argc, argv, i)) {
      // taken by the updater options
    } else if (a == "--ssh-agent") {
      ssh_agent = true;
    } else if (a == "--confirm" && i + 1 < argc) {
      confirm = argv[++i];
      if (!zq::app::agent::answer_from(*confirm)) return usage();
    } else if (a == "--cache-load-ms" && i + 1 < argc) {
      timing.cache_load_pause = std::chrono::milliseconds(std::stoll(argv[++i]));
    } else if (a == "--cache-steps") {
      timing.on_cache_step = [](std::string_view step) {
        write_line(dump(Json::object({{"agent_cache", std::string(step)}})));
      };
    } else if ((a == "--confirm-ms" || a == "--unlock-ms" || a == "--prompt-gap-ms") && i + 1 < argc) {
      const std::chrono::milliseconds ms{std::strtoll(argv[++i], nullptr, 10)};
      (a == "--confirm-ms" ? timing.confirm : a == "--unlock-ms" ? timing.unlock_wait : timing.prompt_gap) = ms;
    } else {
      return usage();
    }
  }
  if (data.empty()) return usage();
  if (config.empty()) config = data;
  if (sodium_init() < 0) return 1;

  zq::app::log::sinks()->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());

  if (!secret_service) zq::keystore::use_backend(std::make_shared<zq::keystore::MemoryBackend>());

  auto app = std::make_unique<zq::app::App>();
  if (cheap_kdf) {
    zq::crypto::KdfParams cheap;
    cheap.m_kib = 65536;
    cheap.t = 1;
    cheap.p = 1;
    app->registry().put(std::make_shared<zq::app::NewVaultCost>(zq::app::NewVaultCost{cheap}));
  }
  app->set_event_sink(std::make_shared<LineEvents>());
  zq::cmd::apply_sync_options(*app, sync_options);
  app->registry().put<zq::app::Clipboard>(std::make_shared<MemoryClipboard>());
  app->registry().put<zq::app::Opener>(std::make_shared<MemoryOpener>());
  app->registry().put<zq::app::IdleClock>(std::make_shared<NoIdle>());
  app->registry().put<zq::app::SaveDialog>(std::make_shared<AnsweringSaveDialog>(save_answer));
  auto dialogs = std::make_shared<QueuedDialogs>();
  app->registry().put<zq::app::Dialogs>(dialogs);
  if (hosting_endpoint)
    app->registry().put(std::make_shared<zq::gitops::hosting::Options>(zq::gitops::hosting::Options{*hosting_endpoint, {}}));

  auto vault_path = data / "vault.db";
  auto state = std::make_shared<zq::app::AppState>(vault_path, config, zq::app::settings::load(config));
  if (auto v = zq::vault::Vault::open(vault_path); v) {
    state->vault = std::make_unique<zq::vault::Vault>(std::move(*v));
  } else if (v.error().kind != zq::vault::VaultError::Kind::NotInitialized) {
    std::fprintf(stderr, "无法打开本地保险库 %s：%s\n", vault_path.c_str(), v.error().message().c_str());
    return 1;
  }
  app->registry().put(state);
  zq::app::repos::spawn(*app);
  torvanel_cmd::install_secrets(*app, secrets);
  torvanel_cmd::install_quota(*app, quota, write_line);
  zq::cmd::start_sync(*app, sync_options);
  torvanel_cmd::install_file_hub(*app, files);
  torvanel_cmd::install_updater(*app, update, write_line);

  // Ends before the application: its ordered queue is a strand on the
  // application's blocking pool, which goes away with the runtime.
  auto dispatcher = std::make_unique<zq::app::Dispatcher>(*app, zq::app::build_command_table());
  // Requests come from the input loop and the confirmation stand-in, one at a
  // time as from one event loop.
  std::mutex dispatch_mutex;

  std::shared_ptr<AgentWindows> agent_windows;
  std::shared_ptr<zq::app::agent::AgentHub> hub;
  if (ssh_agent) {
    agent_windows = std::make_shared<AgentWindows>(confirm, [&](const std::string& name, Json args) {
      std::optional<Json> out;
      zq::app::CommandRequest req;
      req.name = name;
      req.payload = std::move(args);
      req.answer = [&out](zq::app::Answer a) {
        if (a.kind == zq::app::Answer::Kind::json) out = Json::parse(a.json, nullptr, false);
      };
      std::lock_guard lock(dispatch_mutex);
      dispatcher->dispatch_command(std::move(req));
      return out;
    });
    app->registry().put<zq::app::WindowHost>(agent_windows);
    hub = zq::app::agent::set_up(*app, timing);
    zq::app::ssh_files::spawn(*app);
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (Json j = Json::parse(line, nullptr, false); j.is_object() && j.contains("dialog_answer")) {
      dialogs->push(j["dialog_answer"]);
      continue;
    } else if (torvanel_cmd::quota_driver_line(*app, j) || torvanel_cmd::files_driver_line(*app, j)) {
      continue;
    }
    if (Json j = Json::parse(line, nullptr, false); j.is_object() && j.contains("window_close")) {
      if (j["window_close"] == "confirm")
        zq::app::agent::on_confirm_closed(*app);
      else
        zq::app::agent::on_unlock_dismissed(*app);
      continue;
    }
    auto req = parse_request(line);
    if (!req) {
      write_line(dump(Json::object({{"driver_error", req.error()}})));
      continue;
    }
    // Shared: the answering thread may still be inside set_value when get returns.
    auto answered = std::make_shared<std::promise<zq::app::Answer>>();
    auto future = answered->get_future();
    req->answer = [answered](zq::app::Answer a) { answered->set_value(std::move(a)); };
    std::string name = req->name;
    bool found = false;
    {
      std::lock_guard lock(dispatch_mutex);
      found = dispatcher->dispatch_command(std::move(*req));
    }
    if (!found) answered->set_value(zq::app::Answer::fail(zq::app::not_found_answer(name)));
    zq::app::Answer a = future.get();
    switch (a.kind) {
      case zq::app::Answer::Kind::json: write_line("{\"ok\":" + a.json + "}"); break;
      case zq::app::Answer::Kind::bytes: write_line(dump(Json::object({{"ok_bytes", to_base64(a.bytes)}}))); break;
      case zq::app::Answer::Kind::failure: write_line("{\"err\":" + a.json + "}"); break;
    }
  }
  if (hub) hub->shutdown();
  if (agent_windows) agent_windows->end();
  hub.reset();
  torvanel_cmd::stop_file_hub(*app);
  dispatcher.reset();
  app.reset();  // lets running tasks finish and stops the runtime
  return 0;
}
