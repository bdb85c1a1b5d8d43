#pragma once
// Native dialogs of the desktop that a command waits for: the file or folder
// picker and the message box with buttons of its own. Both block the calling
// (pool) thread until the user closes the dialog; the desktop shows them on
// its main thread. The headless driver answers from a queue instead.

#include <optional>
#include <string>
#include <vector>

namespace zq::app {

struct PickRequest {
  std::string title;
  bool folders = false;   // pick folders instead of files
  bool multiple = true;   // several selections allowed
  std::optional<std::string> parent;  // window label, e.g. "main"
  std::optional<std::string> start;   // an existing folder to open in
  // Save mode: one path to write, `name` proposed, and the user asked before
  // an existing file is replaced; `folders` and `multiple` do not apply.
  bool save = false;
  std::string name;
};

struct MessageRequest {
  enum class Kind { info, warning, error };
  Kind kind = Kind::warning;
  std::string title;
  std::string message;               // lines joined by line feeds
  std::vector<std::string> buttons;  // left to right; the last is the default
  std::optional<std::string> parent;  // window label; none when it has no window
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen paths; empty when cancelled.
  virtual std::vector<std::string> pick(const PickRequest& request) = 0;
  // The label of the pressed button; none when the dialog was dismissed.
  virtual std::optional<std::string> message(const MessageRequest& request) = 0;
};

}  // namespace zq::app
