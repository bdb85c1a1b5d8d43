#pragma once
// The wall clock of the command layer. Commands that compare times (the
// password age rule of biometric unlock) read it through now_ms(App&), so a
// test can register its own clock; the application registers none and gets
// the system clock.

#include <cstdint>

namespace zq::app {

class App;

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Milliseconds since the Unix epoch.
  virtual std::int64_t now_ms() = 0;
};

// The registered WallClock's time, else core::now_ms(): without a WallClock
// the command layer follows the vault's clock, a core::ManualClock included.
// A registered one (the driver's --clock-ms) moves only the command layer;
// the vault's time stamps stay on core::now_ms().
std::int64_t now_ms(App& app);

}  // namespace zq::app
