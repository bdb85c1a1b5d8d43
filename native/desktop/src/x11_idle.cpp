/*
 * Reads the user's idle time from the X server over one connection, opened by the constructor and
 * kept until destruction; idle() falls back to zero when it cannot ask.
 */
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <zq/native/desktop.hpp>

namespace zq::native {

X11IdleClock::X11IdleClock() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  int event_base = 0, error_base = 0;
  extension_ = XScreenSaverQueryExtension(d, &event_base, &error_base) != 0;
  display_ = d;
}

X11IdleClock::~X11IdleClock() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

std::chrono::duration<double> X11IdleClock::idle() {
  // Callers share one Display connection, so queries run one at a time.
  std::lock_guard lock(mutex_);
  if (display_ == nullptr || !extension_) return std::chrono::duration<double>::zero();
  auto* d = static_cast<Display*>(display_);
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return std::chrono::duration<double>::zero();
  double seconds = 0;
  // The server counts in milliseconds: 1500 becomes 1.5 seconds. A failed query leaves zero.
  if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info) != 0) seconds = static_cast<double>(info->idle) / 1000.0;
  XFree(info);
  return std::chrono::duration<double>(seconds < 0 ? 0 : seconds);
}

}  // namespace zq::native
