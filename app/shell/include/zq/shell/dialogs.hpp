#pragma once
// The desktop's pickers and message boxes: GtkFileChooserNative and
// GtkMessageDialog, made on the main thread while the asking thread waits.

#include <memory>

#include <zq/app/dialogs.hpp>

namespace zq::shell {

class Shell;

class GtkDialogs : public app::Dialogs {
 public:
  explicit GtkDialogs(std::weak_ptr<Shell> shell) : shell_(std::move(shell)) {}
  // Any thread but the main one.
  std::vector<std::string> pick(const app::PickRequest& request) override;
  std::optional<std::string> message(const app::MessageRequest& request) override;

 private:
  std::weak_ptr<Shell> shell_;
};

}  // namespace zq::shell
