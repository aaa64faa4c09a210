/*
 * Checks that stripping line ends stops at the first character that is not a break, and that
 * stamps follow the process's TZ.
 */
#include "lib/logging/log_text.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace vokt::log_text {
namespace {

TEST(LogText, StripLineEndRemovesOnlyTrailingBreaks) {
  EXPECT_EQ(strip_line_end("text\r\n"), "text");
  EXPECT_EQ(strip_line_end("text\n\r\n\r"), "text");
  EXPECT_EQ(strip_line_end("a\rb\nc"), "a\rb\nc");
  EXPECT_EQ(strip_line_end("\r\n"), "");
  EXPECT_EQ(strip_line_end(""), "");
}

TEST(LogText, TimeStampsUseLocalTimeWithMilliseconds) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'042));
  EXPECT_EQ(clock_time(when), "22:13:20.042");
  EXPECT_EQ(date_time(when), "2023-11-14 22:13:20.042");

  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  // POSIX offsets count westwards, so CET-1 lies one hour east of UTC and 22:13 becomes 23:13.
  EXPECT_EQ(clock_time(when), "23:13:20.042");
  // This is 22:59:59.999 UTC; one millisecond later the local date turns while UTC is still on the
  // 14th.
  EXPECT_EQ(clock_time(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'002'799'999))),
            "23:59:59.999");
  EXPECT_EQ(date_time(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'002'800'000))),
            "2023-11-15 00:00:00.000");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace vokt::log_text
