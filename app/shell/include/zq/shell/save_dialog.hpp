#pragma once
// The save dialog of the desktop: GtkFileChooserNative (the portal's dialog
// where one runs), attached to a window of the shell by label.

#include <memory>

#include <zq/app/sshkeys.hpp>

namespace zq::shell {

class Shell;

class GtkSaveDialog : public app::SaveDialog {
 public:
  explicit GtkSaveDialog(std::weak_ptr<Shell> shell) : shell_(std::move(shell)) {}
  // Any thread but the main one (it waits for the main thread to answer).
  std::optional<std::string> ask(const app::SaveRequest& request) override;

 private:
  std::weak_ptr<Shell> shell_;
};

}  // namespace zq::shell
