// The time-bounded runner behind every Secret Service call.

#include "bounded.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace zq::keystore::detail {
namespace {

using namespace std::chrono_literals;

TEST(RunBounded, AnswersWhatTheJobAnswers) {
  auto got = run_bounded<int>([] { return 42; }, {}, 5s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 42);
}

TEST(RunBounded, AJobThatHangsIsCancelledAndLeftBehind) {
  auto cancelled = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> stop = cancelled->get_future().share();
  auto got = run_bounded<int>(
      [stop, finished] {
        stop.wait();  // like a Secret Service call waiting on a prompt
        finished->set_value();
        return 1;
      },
      [cancelled] { cancelled->set_value(); }, 50ms);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), BoundedFailure::TimedOut);
  // The cancel reached the job, which then ended on its own thread.
  EXPECT_EQ(finished->get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace zq::keystore::detail
