/*
 * Turns the raw bytes of a recogniser's output into lines of speech. LineReader gathers bytes from
 * a descriptor into whole lines and checks them as UTF-8; speech_text_of_line then trims a line,
 * drops what stands before the first bracket's end, decodes character references and filters out
 * lines without speech. One strict UTF-8 decoder serves both the validity check and the trimming.
 */
#include "audio/transcription/output_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "audio/transcription/child_process.h"

namespace vokt::transcription {
namespace {

// Decodes one scalar value at `pos`. Answers its length, or 0 when the bytes there do not
// start a valid sequence; `invalid_len` is then the length of the maximal invalid subpart.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& cp, std::size_t& invalid_len) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  invalid_len = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need;
  char32_t value;
  // Bounds for the next continuation byte. Some lead bytes narrow them for the first one: E0 and
  // F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse values above 10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII. Example: C3 A5
  // gives value 3, then (3 << 6) | 25 hex = E5 hex, with length 2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) return 0;
    unsigned char b = byte(pos + k);
    if (b < lo || b > hi) return 0;
    // Only the first continuation byte has special bounds; later ones take the full range.
    lo = 0x80;
    hi = 0xBF;
    value = (value << 6) | (b & 0x3F);
    // For E2 82 41 this has reached 2 when 41 is refused, so the invalid part is E2 82 and 41 can
    // be read afresh.
    invalid_len = k + 1;
  }
  cp = value;
  return need + 1;
}

// Writes the shortest form, which decode_one requires. A0 hex takes the two-byte branch and
// becomes C2 A0. The caller has to keep surrogates and values above 10FFFF out.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Digits with an optional leading "+", in the given base; nothing on any other character,
// no digits, or a value beyond 32 bits.
std::optional<std::uint32_t> parse_digits(std::string_view digits, unsigned base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + d;
    // Tested after each digit, so the value never exceeds 32 bits before the next multiplication
    // and the 64-bit sum cannot wrap, however long the input.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> decode_reference(std::string_view name) {
  if (name == "lt") return std::string("<");
  if (name == "gt") return std::string(">");
  if (name == "amp") return std::string("&");
  if (name == "quot") return std::string("\"");
  if (name == "apos") return std::string("'");
  if (name == "nbsp") return std::string("\u00A0");
  if (name.size() < 2 || name.front() != '#') return std::nullopt;
  std::optional<std::uint32_t> cp;
  if (name[1] == 'x' || name[1] == 'X') {
    cp = parse_digits(name.substr(2), 16);
  } else {
    cp = parse_digits(name.substr(1), 10);
  }
  // Surrogates and values above 10FFFF have no valid UTF-8 form, so such a reference counts as
  // unknown and its text is kept.
  if (!cp || (*cp >= 0xD800 && *cp <= 0xDFFF) || *cp > 0x10FFFF) return std::nullopt;
  std::string out;
  append_utf8(out, static_cast<char32_t>(*cp));
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t len = decode_one(bytes, pos, cp, bad);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::size_t count_scalar_values(std::string_view utf8) {
  std::size_t count = 0;
  for (char c : utf8) {
    // Counts the bytes that are not continuation bytes, one per scalar value; this holds only for
    // valid UTF-8.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view trim_unicode_whitespace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t len = decode_one(s, begin, cp, bad);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last scalar value.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    std::size_t bad;
    std::size_t len = decode_one(s, start, cp, bad);
    // The decoded length must reach exactly to the end; otherwise stray continuation bytes follow
    // the value, and trimming stops rather than cut them off.
    if (len == 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string decode_character_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, amp - pos));
    std::size_t semi = text.find(';', amp + 1);
    // Eight bytes fit the longest plain forms, "#1114111" and "#x10FFFF". Beyond that only the "&"
    // is copied, and the search goes on right behind it, so a later reference is still found.
    if (semi == std::string_view::npos || semi - amp - 1 > 8) {
      out.push_back('&');
      pos = amp + 1;
      continue;
    }
    std::string_view name = text.substr(amp + 1, semi - amp - 1);
    if (auto decoded = decode_reference(name)) {
      out += *decoded;
    } else {
      out.append(text.substr(amp, semi - amp + 1));
    }
    // Decoded output is not scanned again: "&amp;lt;" becomes "&lt;" and not "<".
    pos = semi + 1;
  }
  return out;
}

std::optional<std::string> speech_text_of_line(std::string_view line) {
  std::string_view trimmed = trim_unicode_whitespace(line);
  if (trimmed.empty()) return std::nullopt;
  std::string_view part = trimmed;
  // "[0 --> 2] Hej" leaves "Hej"; a line without "]" is taken whole.
  if (std::size_t bracket = trimmed.find(']'); bracket != std::string_view::npos) {
    part = trim_unicode_whitespace(trimmed.substr(bracket + 1));
  }
  if (part.empty()) return std::nullopt;
  // Decoding comes before the filters below, so a marker written as "&lt;|nospeech|&gt;" is
  // recognised too. It comes after trimming, so a decoded no-break space at either end stays.
  std::string text = part.find('&') != std::string_view::npos ? decode_character_references(part) : std::string(part);
  if (text.empty()) return std::nullopt;
  if (starts_with(text, "whisper_") || starts_with(text, "system_info:") ||
      text.find("<|nospeech|>") != std::string::npos) {
    return std::nullopt;
  }
  return text;
}

// A size of 0 is raised to 1, since a read of zero bytes returns 0 and would pass for the end of
// the stream.
LineReader::LineReader(int fd, std::size_t buffer_size) : fd_(fd), buffer_(buffer_size == 0 ? 1 : buffer_size) {}

// Call it only when the buffer is used up, as it overwrites the contents. The end of the stream
// also answers true, with eof_ set and no new bytes.
bool LineReader::fill(std::string& error) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    error = system_error_text(errno);
    return false;
  }
}

// Collects pieces until a line break or the end of the stream, so a line may be longer than the
// buffer. Bytes behind the break stay between begin_ and end_ for the next call.
LineReader::Next LineReader::next() {
  std::string line;
  bool any = false;
  bool terminated = false;
  while (!terminated) {
    if (begin_ == end_) {
      if (eof_) break;
      std::string error;
      if (!fill(error)) return {Kind::Error, {}, error};
      if (eof_) break;
    }
    const char* start = buffer_.data() + begin_;
    std::size_t count = end_ - begin_;
    const void* nl = std::memchr(start, '\n', count);
    std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : count;
    line.append(start, len);
    begin_ += nl ? len + 1 : len;
    // Set even when the piece is empty, which separates a blank line from the end of the stream. A
    // last line without a line break is still delivered, and End follows on the next call.
    any = true;
    terminated = nl != nullptr;
  }
  if (!any) return {Kind::End, {}, {}};
  // Checked on the whole line, because a character may be split between two reads.
  if (!is_valid_utf8(line)) return {Kind::Error, {}, "stream did not contain valid UTF-8"};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return {Kind::Line, std::move(line), {}};
}

}  // namespace vokt::transcription
