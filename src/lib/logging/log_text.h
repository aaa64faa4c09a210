#pragma once
// Text helpers of the log reader: line-end stripping and the local time stamps (byte repair is
// utf8_lossy in lib/core/utf8.h).

#include <chrono>
#include <string>
#include <string_view>

namespace vokt::log_text {

// The text without the carriage returns and line feeds at its end.
std::string_view strip_line_end(std::string_view text);

// Local time as "HH:MM:SS.mmm".
std::string clock_time(std::chrono::system_clock::time_point when);

// Local date and time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string date_time(std::chrono::system_clock::time_point when);

}  // namespace vokt::log_text
