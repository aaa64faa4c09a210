#include "lib/logging/log_text.h"

#include <ctime>

#include <fmt/format.h>

namespace vokt::log_text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LocalTime {
  std::tm tm{};
  int millis = 0;
};

LocalTime local_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
  auto secs = floor<seconds>(since_epoch);
  LocalTime out;
  out.millis = static_cast<int>((since_epoch - secs).count());
  const std::time_t t = static_cast<std::time_t>(secs.count());
  localtime_r(&t, &out.tm);
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Number of continuation bytes and the allowed range of the first one (Unicode table 3-7).
    std::size_t need = 0;
    unsigned char first_lo = 0x80;
    unsigned char first_hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead == 0xE0) {
      need = 2;
      first_lo = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      need = 2;
    } else if (lead == 0xED) {
      need = 2;
      first_hi = 0x9F;
    } else if (lead == 0xF0) {
      need = 3;
      first_lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      need = 3;
    } else if (lead == 0xF4) {
      need = 3;
      first_hi = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      const auto c = static_cast<unsigned char>(bytes[j]);
      const unsigned char lo = got == 0 ? first_lo : 0x80;
      const unsigned char hi = got == 0 ? first_hi : 0xBF;
      if (c < lo || c > hi) break;
      ++got;
      ++j;
    }
    if (got == need) {
      out.append(bytes.substr(i, need + 1));
    } else {
      out.append(kReplacement);
    }
    i = j;
  }
  return out;
}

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
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday,
                     t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.millis);
}

}  // namespace vokt::log_text
