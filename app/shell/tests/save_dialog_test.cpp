// The save dialog of the file commands on a real X display: the desktop's
// chooser in save mode with the command's title and proposed name,
// transient for the preview window while it has the focus, else for main.
#include <mutex>

#include <zq/app/file_view.hpp>
#include <zq/shell/dialogs.hpp>

#include "desktop_fixture.hpp"

namespace zq::shell::test::save_dialog_test {
namespace {

using namespace std::chrono_literals;
using SaveDialog = DesktopTest;

unsigned long window_titled(const std::string& title) {
  const std::string out = sh("xdotool search --name '^" + title + "$'");
  return out.empty() ? 0 : std::stoul(out);
}

// Sends file_save_copy and answers its chooser with Escape; the X id of the
// window the chooser was transient for.
std::string copy_dialog_parent(app::Dispatcher& dispatcher) {
  std::mutex m;
  std::optional<app::Answer> answer;
  app::CommandRequest req{"file_save_copy", app::Bytes{1, 2, 3}, {{"x-zq-name", "%E5%89%AF%E6%9C%AC%20a.jpg"}},
                          [&](app::Answer a) {
                            std::lock_guard lock(m);
                            answer = std::move(a);
                          }};
  EXPECT_TRUE(dispatcher.dispatch_command(std::move(req)));
  unsigned long chooser = 0;
  EXPECT_TRUE(run_until([&] { return (chooser = window_titled("保存加水印的副本")) != 0; }, 20s));
  if (chooser == 0) return "";
  const std::string transient = sh("xprop -id " + std::to_string(chooser) + " WM_TRANSIENT_FOR");
  sh("xdotool windowactivate --sync " + std::to_string(chooser) + " key --clearmodifiers Escape");
  EXPECT_TRUE(run_until([&] {
    std::lock_guard lock(m);
    return answer.has_value();
  }, 20s));
  std::lock_guard lock(m);
  if (answer) {
    EXPECT_EQ(answer->kind, app::Answer::Kind::json);
    EXPECT_EQ(answer->json, "null");
  }
  return transient;
}

std::string hex(unsigned long id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", id);
  return buf;
}

TEST_F(SaveDialog, ParentIsThePreviewWhileItHasTheFocusElseMain) {
  app_->registry().put<app::Dialogs>(std::make_shared<GtkDialogs>(shell_));
  GtkWidget* main = shell_->window("main");
  shell_->show_main();
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(main) && gtk_window_is_active(GTK_WINDOW(main)); }, 10s));
  std::string parent = copy_dialog_parent(*dispatcher_);
  EXPECT_NE(parent.find(hex(xid(main))), std::string::npos) << parent;

  shell_->show_preview("file-id");
  ASSERT_TRUE(run_until([&] { return shell_->window("preview") != nullptr; }, 10s));
  GtkWidget* preview = shell_->window("preview");
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(preview); }, 10s));
  gtk_window_present(GTK_WINDOW(preview));
  ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(preview)); }, 10s));
  parent = copy_dialog_parent(*dispatcher_);
  EXPECT_NE(parent.find(hex(xid(preview))), std::string::npos) << parent;

  // The preview open but main in front: main again.
  shell_->show_main();
  ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(main)); }, 10s));
  parent = copy_dialog_parent(*dispatcher_);
  EXPECT_NE(parent.find(hex(xid(main))), std::string::npos) << parent;
}

}  // namespace
}  // namespace zq::shell::test::save_dialog_test
