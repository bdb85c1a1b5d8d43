// The file picker of file_pick on a real X display: the desktop's chooser
// with the command's title, transient for the main window; Escape answers [].
#include <zq/shell/dialogs.hpp>

#include "desktop_fixture.hpp"

namespace zq::shell::test {
namespace {

using namespace std::chrono_literals;
using FilePick = DesktopTest;

// The X id of the top-level window titled `title`, or 0.
unsigned long window_titled(const std::string& title) {
  const std::string out = sh("xdotool search --name '^" + title + "$'");
  return out.empty() ? 0 : std::stoul(out);
}

TEST_F(FilePick, ChooserIsTransientForMainAndEscapeCancels) {
  app_->registry().put<app::Dialogs>(std::make_shared<GtkDialogs>(shell_));
  GtkWidget* main = shell_->window("main");
  shell_->show_main();
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(main); }));

  for (const auto& [folder, title] : {std::pair{false, std::string("选择要导入的文件")},
                                      std::pair{true, std::string("选择要导入的文件夹")}}) {
    // The answer arrives on a runtime thread.
    std::mutex m;
    std::optional<app::Answer> answer;
    app::CommandRequest req{"file_pick", app::Json::object({{"folder", folder}}), {}, [&](app::Answer a) {
                              std::lock_guard lock(m);
                              answer = std::move(a);
                            }};
    ASSERT_TRUE(dispatcher_->dispatch_command(std::move(req)));
    unsigned long chooser = 0;
    ASSERT_TRUE(run_until([&] { return (chooser = window_titled(title)) != 0; }, 20s)) << title;
    const std::string transient = sh("xprop -id " + std::to_string(chooser) + " WM_TRANSIENT_FOR");
    char main_hex[32];
    std::snprintf(main_hex, sizeof main_hex, "0x%lx", xid(main));
    EXPECT_NE(transient.find(main_hex), std::string::npos) << transient << " main " << main_hex;

    sh("xdotool windowactivate --sync " + std::to_string(chooser) + " key --clearmodifiers Escape");
    ASSERT_TRUE(run_until([&] {
      std::lock_guard lock(m);
      return answer.has_value();
    }, 20s));
    std::lock_guard lock(m);
    EXPECT_EQ(answer->kind, app::Answer::Kind::json);
    EXPECT_EQ(answer->json, "[]");
  }
}

}  // namespace
}  // namespace zq::shell::test
