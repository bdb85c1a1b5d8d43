// Another X client holding a key combination: grabs Ctrl+Alt+<key> on the
// root window (key named by its X key symbol, default "k"), says READY once
// the server has granted it, and keeps it until killed.
//
//   zq_x_grab --map-f13   gives F13…F24 keys on unused key codes (a virtual
//                         server's keyboard has none) and ends.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

namespace {
bool refused = false;
int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) refused = true;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fputs("no display\n", stderr);
    return 1;
  }
  XSetErrorHandler(on_error);
  if (argc > 1 && std::string_view(argv[1]) == "--map-f13") {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(d, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
    KeySym next = XK_F13;
    for (int code = hi; code >= lo && next <= XK_F24; --code) {
      if (XKeysymToKeycode(d, next) != 0) {
        ++next;
        continue;
      }
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(code - lo) * per + i] == NoSymbol;
      if (!empty) continue;
      KeySym sym = next++;
      XChangeKeyboardMapping(d, code, 1, &sym, 1);
    }
    XFree(map);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
  }
  const KeySym sym = XStringToKeysym(argc > 1 ? argv[1] : "k");
  const KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return 1;
  XGrabKey(d, code, ControlMask | Mod1Mask, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  if (refused) return 1;
  std::printf("READY\n");
  std::fflush(stdout);
  for (;;) {
    // Leaves with the display: a lost server ends this client too.
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
    }
    if (XConnectionNumber(d) < 0) return 1;
    usleep(100'000);
  }
}
