#include "lib/logging/log_text.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace vokt::log_text {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(LogText, Utf8LossyReplacesEachMaximalBadSubsequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s", "r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s"},
      {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + kFffd + "b"},
      {"cut \xC3", "cut " + kFffd},
      {"cut3 \xE2\x82", "cut3 " + kFffd},                   // truncated three-byte form: one U+FFFD
      {"\xF0\x9F\x98x", kFffd + "x"},                       // truncated four-byte form before ASCII
      {"\xC0\xAF", kFffd + kFffd},                          // overlong form
      {"\xE0\x80\x80", kFffd + kFffd + kFffd},              // overlong three-byte form
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // UTF-16 surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\x80\x80", kFffd + kFffd},                          // lone continuation bytes
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << "input of " << c.in.size() << " bytes";
  }
}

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
  EXPECT_EQ(clock_time(when), "23:13:20.042");
  EXPECT_EQ(clock_time(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'002'799'999))),
            "23:59:59.999");
  EXPECT_EQ(date_time(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'002'800'000))),
            "2023-11-15 00:00:00.000");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace vokt::log_text
