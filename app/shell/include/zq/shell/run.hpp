#pragma once
// The application's start: one process per user (a second launch shows the
// running copy's main window and ends), logging to standard output and a log
// file, the generated configuration built on its own thread, then the GTK
// main loop, whose start runs the set-up hook once.

namespace zq::shell {

// Builds and runs the application; returns the process's exit status when
// the main loop ends. The one argument read is `--automation` (see
// automation.hpp); arguments are never passed on to a running copy.
int run(int argc, char** argv);

// Sets the process environment the windows' web views are drawn under
// (before GTK opens the display; values the user set stay). run() does this
// itself; tests that build windows call it to draw them the same way.
void keep_gl_out_of_process();

}  // namespace zq::shell
