// Web-app window figures, beside a bare WebKitGTK program of ours, run by
// bench/webapp_window.sh on a private desktop (never by the tests):
//
//   webapp_window_driver bare <port> <apps>   a plain window with views of one
//                                             new context, nothing else
//   webapp_window_driver app <port> <apps>    the shell and the web-app window,
//                                             driven by the commands
//
// Each prints JSON: the first load (start to load finished, ms), for the
// application also the switch to an open web app (command to answer, ms,
// median), and the PSS of the process with its web and network processes
// (KiB) after one and after <apps> web apps.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/webapps.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/vault.hpp>
#include <zq/shell/config.hpp>
#include <zq/shell/run.hpp>
#include <zq/shell/shell.hpp>
#include <zq/shell/webapp_window.hpp>

namespace {

using Clock = std::chrono::steady_clock;

// Loads the same numbered pages either in a bare GTK window or through the application's commands,
// and prints load times and memory as one JSON line. Everything is driven from the main thread:
// this function turns the GLib main loop until a condition holds, so page loads and command
// answers can progress while the caller waits, and it returns false once the limit has passed.
// Both modes open the pages one by one and sum the memory of the process tree after the first and
// after the last. The application mode then also times switching between the first two.
bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    // FALSE keeps the call from blocking, so the condition and the deadline are checked even when
    // no event arrives. The price is a busy loop.
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// PSS splits shared pages among their users, so the values of several processes can be added: 300
// KiB shared by three counts as 100 in each. The exact match on "Pss:" passes over keys such as
// "Pss_Anon:". A process that has gone or cannot be read gives 0.
long pss_of(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (f >> key) {
    if (key == "Pss:") {
      f >> value;
      return value;
    }
    f.ignore(1 << 20, '\n');
  }
  return 0;
}

// This process and every descendant (web, network and GPU processes).
long pss_tree() {
  std::vector<int> pids{::getpid()};
  // The list grows while it is walked: children found for one entry are appended and searched in
  // turn. It goes by index because push_back may move the storage.
  for (std::size_t i = 0; i < pids.size(); ++i) {
    DIR* d = ::opendir("/proc");
    while (dirent* e = ::readdir(d)) {
      // Names that are not numbers, such as "self", give 0 and are skipped.
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      // The process name stands in parentheses and may itself hold spaces or parentheses, so
      // parsing starts after the last one. In "120 (Web Content) S 100", close + 2 is the S and
      // the parent is 100. A process that ended meanwhile leaves an empty line and is skipped.
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char state;
      std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid);
      if (ppid == pids[i]) pids.push_back(pid);
    }
    ::closedir(d);
  }
  long total = 0;
  for (int p : pids) total += pss_of(p);
  return total;
}

// Waits three seconds with the main loop running, so that work left over from a load can finish
// before memory is read; a plain sleep would hold it up.
void settle() {
  auto end = Clock::now() + std::chrono::seconds(3);
  run_until([&] { return Clock::now() > end; });
}

std::string page(int port, int i) { return "http://127.0.0.1:" + std::to_string(port) + "/page/bench" + std::to_string(i); }

int bare(int port, int apps) {
  // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
  // string literal.
  char tmpl[] = "/tmp/zq-bench-bare-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (dir + "/data").c_str(), "base-cache-directory", (dir + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
  GtkWidget* stack = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), stack);
  gtk_widget_show_all(window);
  double first = 0;
  long pss_one = 0;
  for (int i = 0; i < apps; ++i) {
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_overlay_add_overlay(GTK_OVERLAY(stack), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // Taken after the view has been created and shown, so the bare figure covers the load alone.
    auto start = Clock::now();
    webkit_web_view_load_uri(view, page(port, i).c_str());
    // A view that has not begun loading also reports that it is not loading, so the address must
    // be set as well.
    run_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr; });
    if (i == 0) {
      first = ms_since(start);
      settle();
      pss_one = pss_tree();
    }
  }
  settle();
  std::printf("{\"first_load_ms\": %.1f, \"pss_one_kib\": %ld, \"pss_all_kib\": %ld}\n", first, pss_one, pss_tree());
  std::string rm = "rm -rf '" + dir + "'";
  (void)!std::system(rm.c_str());
  return 0;
}

int app_run(int port, int apps) {
  using namespace zq;
  char tmpl[] = "/tmp/zq-bench-app-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  app::App a;
  a.registry().put(std::make_shared<app::AppState>(dir / "vault.db", dir, app::Settings{}));
  a.registry().put(std::make_shared<app::TrayAnchor>());
  a.registry().put(std::make_shared<app::PanelShortcut>());
  // A light derivation of 64 MiB and one pass, since creating the vault is only setup here.
  crypto::KdfParams cheap;
  cheap.m_kib = 65536;
  cheap.t = 1;
  cheap.p = 1;
  auto created = vault::Vault::create(dir / "vault.db", "pw", std::nullopt, cheap, false);
  a.state().vault = std::make_unique<vault::Vault>(std::move(created->vault));
  app::Dispatcher dispatcher(a, app::build_command_table());
  shell::AppConfig config = shell::build_app_config();
  auto sh = std::make_shared<shell::Shell>(a, dispatcher, config);
  // The same shell object serves as window host and as receiver of the application's events.
  a.registry().put<app::WindowHost>(sh);
  a.set_event_sink(sh);
  (void)sh->create();
  auto webapps = std::make_shared<shell::WebAppWindow>(a, sh, dir / "store", dir / "cache");
  // One window object is registered under two interfaces, so both lookups reach the same views.
  a.registry().put<app::WebAppHost>(webapps);
  a.registry().put<app::WebAppHook>(webapps);
  // Our own windows' pages first, as in the application.
  run_until([&] { return !webkit_web_view_is_loading(sh->web_view("main")); });
  settle();

  auto call = [&](const std::string& name, const app::Json& args) {
    // The promise is shared because std::function needs a callable it can copy, and so that a late
    // answer still finds it after the wait has given up.
    auto p = std::make_shared<std::promise<void>>();
    auto f = p->get_future();
    dispatcher.dispatch_command({name, args, {}, [p](app::Answer) { p->set_value(); }});
    // Polls without blocking: waiting on the future itself would stop the main loop, which the
    // answer may depend on.
    run_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  };
  std::vector<std::string> ids;
  // The entry just saved is taken from the end of the returned list, so ids[i] belongs to page i.
  for (int i = 0; i < apps; ++i) ids.push_back(app::webapp::save(a, std::nullopt, "", page(port, i))->back().id);

  double first = 0;
  long pss_one = 0;
  for (int i = 0; i < apps; ++i) {
    // Starts before the command, so the first load includes the work of opening the web app.
    auto start = Clock::now();
    call("webapp_open", {{"id", ids[i]}});
    WebKitWebView* child = webapps->child(ids[i]);
    run_until([&] { return !webkit_web_view_is_loading(child) && webkit_web_view_get_uri(child) != nullptr; });
    if (i == 0) {
      first = ms_since(start);
      settle();
      pss_one = pss_tree();
    }
  }
  settle();
  const long pss_all = pss_tree();
  std::vector<double> switches;
  for (int round = 0; round < 20; ++round) {
    auto start = Clock::now();
    // Alternates between the first two web apps, so <apps> must be at least 2. The loop above
    // ended on the last one, so even round 0 is a real switch.
    call("webapp_open", {{"id", ids[round % 2]}});
    switches.push_back(ms_since(start));
  }
  // Sorting puts the maximum at the end. With 20 values the median printed is index 10, the upper
  // of the two middle ones.
  std::sort(switches.begin(), switches.end());
  std::printf("{\"first_load_ms\": %.1f, \"switch_median_ms\": %.2f, \"switch_max_ms\": %.2f, \"pss_one_kib\": %ld, "
              "\"pss_all_kib\": %ld}\n",
              first, switches[switches.size() / 2], switches.back(), pss_one, pss_all);
  // Detaches the shell first, so that shutdown sends it no more events. The folder is removed only
  // after the shutdown.
  a.set_event_sink(nullptr);
  a.shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s bare|app <port> <apps>\n", argv[0]);
    return 2;
  }
  // Called before GTK starts and in both modes, so the two are measured under the same setup.
  zq::shell::keep_gl_out_of_process();
  gtk_init(nullptr, nullptr);
  const int port = std::atoi(argv[2]), apps = std::atoi(argv[3]);
  // Any first argument other than "bare" runs the application mode.
  return std::string(argv[1]) == "bare" ? bare(port, apps) : app_run(port, apps);
}
