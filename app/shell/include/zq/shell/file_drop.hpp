#pragma once
// Files dragged from the desktop onto the main window: the view takes
// text/uri-list drags before WebKit does (which would open a dropped file in
// place of our page) and tells the page instead, with the local paths.

#include <functional>
#include <string_view>

#include <gtk/gtk.h>

#include <zq/app/json.hpp>

namespace zq::shell {

// Sends "file-drop-enter" {paths} when a drag of files comes over `view`,
// "file-drop-leave" when it goes (GTK also says so just before a drop), and
// "file-drop" {paths} on the drop. Drags of anything else stay WebKit's.
using DropEmit = std::function<void(std::string_view event, const app::Json& payload)>;
void take_file_drops(GtkWidget* view, DropEmit emit);

}  // namespace zq::shell
