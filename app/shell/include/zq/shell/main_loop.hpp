#pragma once
// Whether the main loop has stopped for good. Once it has, nothing turns the
// default main context again, so work queued there from another thread
// never runs: callers that would wait for it give up at once.

namespace zq::shell {

bool main_loop_closing();
// Set right after the main loop returns (tests: at teardown).
void set_main_loop_closing(bool closing);

}  // namespace zq::shell
