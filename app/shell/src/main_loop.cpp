/*
 * Holds one atomic flag, readable from any thread, saying the main loop has finished.
 */
#include <zq/shell/main_loop.hpp>

#include <atomic>

namespace zq::shell {

namespace {
std::atomic<bool> closing{false};
}  // namespace

bool main_loop_closing() { return closing.load(); }
void set_main_loop_closing(bool value) { closing.store(value); }

}  // namespace zq::shell
