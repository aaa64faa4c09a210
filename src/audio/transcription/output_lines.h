#pragma once
// Reading the recogniser's output: text helpers, the line filter and a buffered line reader.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/utf8.h"  // utf8_lossy, is_white_space

namespace vokt::transcription {

bool is_valid_utf8(std::string_view bytes);
// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_scalar_values(std::string_view utf8);
// Removes Unicode White_Space at both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view utf8);

// Decodes the character references "&lt;" "&gt;" "&amp;" "&quot;" "&apos;" "&nbsp;",
// "&#NNN;" and "&#xHHH;"; anything else stays as written.
std::string decode_character_references(std::string_view text);

// The speech of one output line (line break already removed), or nothing when the line
// carries none: blank, empty after the first "]", a log line of the recogniser, or
// "<|nospeech|>".
std::optional<std::string> speech_text_of_line(std::string_view line);

// Reads lines through a fixed-size buffer from a descriptor it does not own.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t buffer_size = 8192);

  enum class Kind { Line, End, Error };
  struct Next {
    Kind kind = Kind::End;
    std::string line;   // Kind::Line: without "\n" and a "\r" before it
    std::string error;  // Kind::Error
  };
  // A line that is not valid UTF-8 is consumed and reported as an error.
  Next next();

 private:
  bool fill(std::string& error);

  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

}  // namespace vokt::transcription
