// The stream clock's reading of the server's timing answers: an answer is only ever late, and a
// stream whose answers all stay well later lost time on the server's side.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/audio/pulse/stream_clock.h"

namespace vokt::platform::pulse {
namespace {

using std::chrono::milliseconds;

TEST(StreamClock, DatesByTheEarliestAnswerUntilTheServerPlainlyLostTime) {
  struct Case {
    const char* name;
    std::vector<int> late_ms;  // each answer's anchor after the true one, in order
    int dated_ms;              // where byte 0 is dated after them
  };
  const Case cases[] = {
      {"late answers of a loaded machine leave the earliest", {12, 0, 19, 5, 26, 8, 3, 15, 22, 7}, 0},
      {"the earliest counts however late the rest", {20, 18, 25, 2, 19, 24, 21, 26}, 2},
      {"two answers far later are noise", {0, 3, 1, 90, 95, 2}, 0},
      {"three in a row far later: the stream lost that much", {0, 3, 1, 2, 0, 90, 95, 92}, 90},
      {"after the step its own earliest counts", {0, 1, 0, 90, 95, 92, 91, 120}, 90},
      {"three in a row only a little later stay noise", {0, 3, 1, 2, 0, 38, 39, 39}, 0},
  };
  const auto truth = StreamClock::Time(std::chrono::hours(100));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamClock clock;
    EXPECT_FALSE(clock.time_of(milliseconds(0)));
    for (int late : c.late_ms) clock.add(truth + milliseconds(late));
    const auto dated = clock.time_of(milliseconds(500));
    ASSERT_TRUE(dated);
    EXPECT_EQ(*dated - milliseconds(500) - truth, milliseconds(c.dated_ms));
  }
}

// The window forgets: a device drifting against the system clock moves the anchor on.
TEST(StreamClock, ForgetsAnswersOlderThanItsWindow) {
  StreamClock clock;
  const auto truth = StreamClock::Time(std::chrono::hours(100));
  clock.add(truth);
  for (std::size_t i = 0; i < StreamClock::kWindow; ++i) clock.add(truth + milliseconds(4));
  EXPECT_EQ(*clock.time_of(milliseconds(0)) - truth, milliseconds(4));
}

}  // namespace
}  // namespace vokt::platform::pulse
