/*
 * Turns time points into fixed-width local time stamps through one shared helper that splits off
 * the milliseconds, and trims line ends from log text without copying it.
 */
#include "lib/logging/log_text.h"

#include <ctime>

#include <fmt/format.h>

namespace vokt::log_text {

namespace {

struct LocalTime {
  std::tm tm{};
  int millis = 0;
};

LocalTime local_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
  // Rounding down instead of towards zero keeps millis within 0 to 999 before 1970 too: -1 ms
  // gives second -1 and millis 999.
  auto secs = floor<seconds>(since_epoch);
  LocalTime out;
  out.millis = static_cast<int>((since_epoch - secs).count());
  const std::time_t t = static_cast<std::time_t>(secs.count());
  localtime_r(&t, &out.tm);
  return out;
}

}  // namespace

std::string_view strip_line_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string clock_time(std::chrono::system_clock::time_point when) {
  const LocalTime t = local_time(when);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.millis);
}

std::string date_time(std::chrono::system_clock::time_point when) {
  const LocalTime t = local_time(when);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday,
                     t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.millis);
}

}  // namespace vokt::log_text
