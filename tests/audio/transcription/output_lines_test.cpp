/*
 * Checks the way from the recogniser's raw output to the text of a segment. Bytes from a pipe are
 * split into lines and checked as UTF-8, each line is stripped of its bracket and filtered, and
 * character references are decoded. The tables pair an input with its exact result, and the reader
 * is run on a real pipe filled by a second thread.
 */
#include "audio/transcription/output_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vokt::transcription {
namespace {

// No value in speech means the line is dropped: log output, silence or nothing left after the
// bracket.
struct LineCase {
  std::string line;
  std::optional<std::string> speech;
};

// The order of steps shows in the cases. "[a] &lt;|nospeech|&gt;" is dropped, so decoding comes
// before the no-speech test; "[a] &nbsp;" keeps its no-break space, so trimming comes before
// decoding. The cut is at the first "]", which leaves "first ] second" whole.
TEST(SpeechTextOfLine, FiltersAndCutsLikeTheRecogniserPrints) {
  const std::vector<LineCase> cases = {
      {"[00:00:00.000 --> 00:00:02.000]   Hej &amp; välkommen", "Hej & välkommen"},
      {"  plain text without a bracket  ", "plain text without a bracket"},
      {"[00:00:00.000 --> 00:00:02.000]", std::nullopt},
      {"[00:00:00.000 --> 00:00:02.000]    ", std::nullopt},
      {"", std::nullopt},
      {" \t \u00A0\u3000", std::nullopt},
      {"whisper_init_from_file: loading model", std::nullopt},
      {"system_info: n_threads = 4", std::nullopt},
      {"  whisper_print_timings: total", std::nullopt},
      {"[00:00.000] whisper_ is quoted after a bracket", std::nullopt},
      {"[00:00:00.000 --> 00:00:01.000] <|nospeech|>", std::nullopt},
      {"some <|nospeech|> in the middle", std::nullopt},
      {"[a] first ] second", "first ] second"},
      {"[a]&amp;", "&"},
      {"[a] &lt;|nospeech|&gt;", std::nullopt},
      {"Whisper_ is case sensitive", "Whisper_ is case sensitive"},
      {"[a]\u2003 em space trimmed \u2003", "em space trimmed"},
      {"[a] &nbsp;", "\u00A0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speech_text_of_line(c.line), c.speech) << "line: " << c.line;
  }
}

// What cannot be decoded stays as written, such as 57343 (0xDFFF, the last surrogate) or 0x110000,
// one past the last code point. Decoding is a single pass: "&amp;lt;" gives "&lt;" and not "<".
TEST(CharacterReferences, DecodeTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&nbsp;", "\u00A0"},
      {"&#228;", "ä"},
      {"&#xE4;", "ä"},
      {"&#XE4;", "ä"},
      {"&#xe4;", "ä"},
      {"&#+228;", "ä"},
      {"&#x+E4;", "ä"},
      {"&#x1F600;", "\U0001F600"},
      {"&#x10FFFF;", "\U0010FFFF"},
      {"&#x110000;", "&#x110000;"},
      {"&#xD800;", "&#xD800;"},
      {"&#57343;", "&#57343;"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#+;", "&#+;"},
      {"&#12a;", "&#12a;"},
      {"&;", "&;"},
      {"&LT;", "&LT;"},
      {"&unknown;", "&unknown;"},
      {"&toolongname;", "&toolongname;"},
      {"&toolongname;&amp;", "&toolongname;&"},
      {"a & b", "a & b"},
      {"a &amp", "a &amp"},
      {"&amp;lt;", "&lt;"},
      {"&&amp;", "&&amp;"},
      {"x&#65;y&#x42;z", "xAyBz"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(decode_character_references(input), expected) << "input: " << input;
  }
}

TEST(TextHelpers, LossyUtf8ReplacesEachMaximalInvalidSequence) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  // The literal is split because a hex escape takes every hex digit that follows, and the "b"
  // would become part of it.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\uFFFD"
            "b");
  // A truncated three-byte sequence is one replacement, the lone continuation another.
  EXPECT_EQ(utf8_lossy("\xE2\x82"
                       "x\x80"),
            "\uFFFD"
            "x\uFFFD");
  // Surrogates and overlong forms are invalid.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
  // An overlong "/": 0xC0 can begin no valid sequence, so each byte is replaced by itself.
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\uFFFD\uFFFD");
  EXPECT_TRUE(is_valid_utf8("MÖTET \U0001F600"));
  // These bytes would encode U+110000, just beyond the Unicode range.
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
  // Counts characters, not bytes: the "ä" takes two bytes, so the string has 16 bytes but 15
  // scalar values.
  EXPECT_EQ(count_scalar_values("Hej & välkommen"), 15u);
}

// Writes `bytes` into a pipe from another thread and reads it back line by line.
std::vector<LineReader::Next> read_all(const std::string& bytes, std::size_t buffer = 8192) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // A pipe holds a limited amount, so writing a long input on the reading thread could block for
  // ever. Closing the write end afterwards is what lets the reader reach its end.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
      ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0], buffer);
  std::vector<LineReader::Next> out;
  for (;;) {
    auto next = reader.next();
    // Bad lines are kept in the result and reading goes on after them; the end of the stream alone
    // stops the loop.
    if (next.kind == LineReader::Kind::End) break;
    out.push_back(std::move(next));
  }
  writer.join();
  ::close(fds[0]);
  return out;
}

// "\r\n" and "\n" both end a line and are removed. The invalid third line gives an error in its
// place without costing the fourth, which counts although no newline follows.
TEST(LineReader, SplitsLinesAndReportsBadUtf8PerLine) {
  auto lines = read_all("one\r\ntwo\n\xFF\xFE bad\nthree without end");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].line, "one");
  EXPECT_EQ(lines[1].line, "two");
  EXPECT_EQ(lines[2].kind, LineReader::Kind::Error);
  EXPECT_EQ(lines[2].error, "stream did not contain valid UTF-8");
  EXPECT_EQ(lines[3].kind, LineReader::Kind::Line);
  EXPECT_EQ(lines[3].line, "three without end");
}

// With a buffer of 16 bytes, a line of 20000 needs at least 20000 / 16 = 1250 fillings, so the
// reader must join the pieces and still find the short line after it.
TEST(LineReader, LinesLongerThanTheBuffer) {
  std::string long_line(20000, 'a');
  auto lines = read_all(long_line + "\nshort\n", 16);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].line, long_line);
  EXPECT_EQ(lines[1].line, "short");
}

}  // namespace
}  // namespace vokt::transcription
