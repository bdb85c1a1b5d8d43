// torvanel-cmd: the application state without windows, driven by JSON lines.
//
//   torvanel-cmd --data DIR [--config DIR2] [options]   (--help lists them)
//   torvanel-cmd --commands
//
// --commands writes the command table as JSON (describe_commands) and exits:
// the build keeps it as commands.json, which the front end's tests check
// the bridge's methods against.
//
// It starts the application exactly as the desktop does (app::start), with
// the in-memory desktop of zq_test_platform; its options only shorten
// timings, point a worker at a loopback stand-in, or turn a worker off.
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
// writes {"dialog": {"kind", "title", "name", "parent", ...}}. A line
// {"menu": "<item id>"} clicks that entry of the menu-bar menu. A line that
// is not a request gives {"driver_error": "<why>"}. Logs go to standard
// error. Desktop facilities are in-memory stand-ins.
//
// The SSH agent runs as in the application, with a window stand-in that
// writes {"window": {"op": …}} for every window operation. With
// --confirm once|remember|deny each signing request is answered through
// ssh_confirm_pending (its view written as {"confirm_request": …}) and
// ssh_confirm_answer. A line {"window_close": "confirm"} closes the
// confirmation window, {"window_close": "main"} the main window.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include <sodium.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <zq/app/agent.hpp>
#include <zq/app/app.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/json_read.hpp>
#include <zq/app/log.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/start.hpp>
#include <zq/app/tray.hpp>
#include <zq/app/vault_commands.hpp>
#include <zq/native/keychain/keystore.hpp>
#include <zq/test/platform.hpp>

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

// Every option, grouped as the README's "Headless command driver" section
// lists them; written by --help and on any usage error.
constexpr const char* kUsage = R"(usage: torvanel-cmd --data DIR [options]
  --data DIR                    vault.db and blobs/
  --config DIR                  settings.json (default: the data folder)
  --secret-service              the desktop's Secret Service instead of an in-memory keychain
  --cheap-kdf                   create_vault derives at the lowest cost
  --save-answer PATH            what every save dialog answers (default: cancel)
  --help                        this list
  --commands                    writes every command with its mode and arguments as JSON, and exits
SSH agent:
  --no-ssh-agent                the agent stays off (--ssh-agent is accepted and changes nothing)
  --confirm once|remember|deny  answers every signing request
  --confirm-ms N                the confirmation deadline
  --unlock-ms N                 the wait for an unlock
  --prompt-gap-ms N             the gap between unlock prompts
  --cache-load-ms N             holds each locked-state cache load open that long
  --cache-steps                 writes {"agent_cache": "load"|"refreshed"} at each step of a cache load
Secret-file checker:
  --secrets-idle-ms N           wait between passes without a poke (default 60000)
  --secrets-pending-ms N        wait while a local edit settles (default 3000)
Quota:
  --quota-base URL              every provider's usage request to this origin
  --no-quota-worker             the thread "quota" stays off (--quota-worker is accepted and changes nothing)
  --quota-wake-ms N             the worker's longest sleep (default 60000)
  --clock-ms N                  the wall clock stands at N ms; a line {"clock_ms": N} moves it
Updater:
  --update-endpoint URL         the update manifest (without it checks fail at once, on loopback)
  --update-pubkey BASE64        the minisign public-key file
  --update-target PATH          the executable an installation replaces
  --no-update-worker            the thread "updater" stays off (--update-worker is accepted and changes nothing)
  --update-wake-ms N            the thread's first wait and period
  --update-stall-ms N           the longest time a download may go without data
  --update-min-rate-bytes N     a download that gets fewer bytes in a window ends (default 32768)
  --update-rate-window-ms N     that window (default 30000)
  --refuse-restart              the recorded restart fails
  --refuse-vault-move           the local-data wipe cannot move vault.db aside
  --refuse-wipe-delete          the local-data wipe cannot delete what it moved aside
Repository listings:
  --hosting-endpoint URL        GitHub, GitLab and Gitee listings to this origin (scheme://host:port)
Sync:
  --server URL                  the default sync-server address
  --no-sync-worker              no sync worker (--sync-worker is accepted and changes nothing)
  --sync-timing K=MS,...        period, quiet, poll, read, backoff, backoff-max, connect
  --sync-root-ca PEM            one more trusted root certificate
File transfers:
  --no-file-hub                 the thread "files" stays off (--file-hub is accepted and changes nothing)
  --file-period-ms N            the thread's longest wait between passes (default 60000)
  --metered                     the network counts as metered; a line {"metered": bool} changes it
)";

int usage() {
  std::fputs(kUsage, stderr);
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
  zq::app::tune_allocator();
  std::filesystem::path data, config;
  bool secret_service = false, cheap_kdf = false;
  std::optional<std::string> save_answer, confirm;
  zq::app::StartOptions start;
  torvanel_cmd::QuotaOptions quota;
  torvanel_cmd::FilesOptions files;
  zq::cmd::SyncDriverOptions sync_options;
  torvanel_cmd::UpdateOptions update;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--commands") {
      std::puts(zq::app::describe_commands(zq::app::build_command_table()).dump(2).c_str());
      return 0;
    } else if (zq::cmd::parse_sync_option(i, argc, argv, sync_options)) {
      // taken by the sync options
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
      start.hosting = zq::app::hosting_endpoint_from(argv[++i]);
      if (!start.hosting) return usage();
    } else if (torvanel_cmd::parse_secrets_option(start, argc, argv, i)) {
      // taken by the secret-file checker options
    } else if (torvanel_cmd::parse_files_option(files, argc, argv, i)) {
      // taken by the file-transfer options
    } else if (torvanel_cmd::parse_update_option(update, argc, argv, i)) {
      // taken by the updater options
    } else if (a == "--ssh-agent") {
      // the agent runs anyway; kept for old command lines
    } else if (a == "--no-ssh-agent") {
      start.workers.agent = false;
    } else if (a == "--confirm" && i + 1 < argc) {
      confirm = argv[++i];
      if (!zq::app::agent::answer_from(*confirm)) return usage();
    } else if (a == "--cache-load-ms" && i + 1 < argc) {
      start.agent.cache_load_pause = std::chrono::milliseconds(std::stoll(argv[++i]));
    } else if (a == "--cache-steps") {
      start.agent.on_cache_step = [](std::string_view step) {
        write_line(dump(Json::object({{"agent_cache", std::string(step)}})));
      };
    } else if ((a == "--confirm-ms" || a == "--unlock-ms" || a == "--prompt-gap-ms") && i + 1 < argc) {
      const std::chrono::milliseconds ms{std::strtoll(argv[++i], nullptr, 10)};
      (a == "--confirm-ms"  ? start.agent.confirm
       : a == "--unlock-ms" ? start.agent.unlock_wait
                            : start.agent.prompt_gap) = ms;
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
  start.data_dir = data;
  start.config_dir = config;
  zq::cmd::apply_sync_options(start, sync_options);
  torvanel_cmd::apply_quota(start, quota);
  torvanel_cmd::install_clock(*app, quota);
  torvanel_cmd::apply_files(*app, start, files);
  torvanel_cmd::apply_updater(start, update, write_line);
  torvanel_cmd::install_mover(*app, update);

  // Ends before the application: its ordered queue is a strand on the
  // application's blocking pool, which goes away with the runtime.
  auto dispatcher = std::make_unique<zq::app::Dispatcher>(*app, zq::app::build_command_table());
  // Requests come from the input loop and the confirmation stand-in, one at a
  // time as from one event loop.
  std::mutex dispatch_mutex;
  auto call = [&](const std::string& name, Json args) {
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
  };
  zq::test::MemoryPlatform platform([](const Json& line) { write_line(dump(line)); }, save_answer, confirm, call);
  if (auto started = zq::app::start(*app, platform.platform(), std::move(start)); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (Json j = Json::parse(line, nullptr, false); j.is_object() && j.contains("dialog_answer")) {
      platform.dialogs->push(j["dialog_answer"]);
      continue;
    } else if (torvanel_cmd::quota_driver_line(*app, j) || torvanel_cmd::files_driver_line(*app, j)) {
      continue;
    }
    // {"menu": "<item id>"}: a click on that entry of the menu-bar menu.
    if (Json j = Json::parse(line, nullptr, false); j.is_object() && j.contains("menu") && j["menu"].is_string()) {
      zq::app::tray::on_menu(*app, j["menu"].get<std::string>(), {});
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
  // The confirmation stand-in calls commands: it ends first.
  platform.windows->end();
  zq::app::stop(*app);
  dispatcher.reset();
  app.reset();  // lets running tasks finish and stops the runtime
  return 0;
}
