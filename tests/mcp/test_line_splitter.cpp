// The split of standard input into request lines, and the limit on a line's length.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/line_splitter.h"

namespace vokt::mcp {
namespace {

struct Seen {
  std::vector<std::string> events;  // each line, or "<too long>"
  std::size_t most_held = 0;

  auto on_line() {
    return [this](std::string_view line) {
      events.emplace_back(line);
      return true;
    };
  }
  auto on_too_long() {
    return [this](const DroppedLine& dropped) {
      events.emplace_back("<too long>");
      ends.push_back(std::string(dropped.head) + "|" + std::string(dropped.tail));
      return true;
    };
  }
  std::vector<std::string> ends;  // of each line too long: "head|tail"
};

void feed_in_chunks(LineSplitter& lines, Seen& seen, const std::string& input, std::size_t chunk) {
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    lines.feed(std::string_view(input).substr(at, chunk), seen.on_line(), seen.on_too_long());
    seen.most_held = std::max(seen.most_held, lines.held());
  }
}

TEST(LineSplitter, SplitsLinesAndDropsTooLongOnesWhateverTheChunks) {
  struct Case {
    std::string input;
    std::vector<std::string> events;
  };
  const std::string at_limit(16, 'a');
  const std::string over(17, 'b');
  const std::string far_over(1000, 'c');
  const Case cases[] = {
      {"one\ntwo\n", {"one", "two"}},
      {"\n\nx\n", {"", "", "x"}},
      {at_limit + "\n", {at_limit}},
      {over + "\nnext\n", {"<too long>", "next"}},
      {"a\n" + far_over + "\n" + far_over + "\nb\n", {"a", "<too long>", "<too long>", "b"}},
      {"tail without end", {}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
      LineSplitter lines(16, 4);
      Seen seen;
      feed_in_chunks(lines, seen, c.input, chunk);
      EXPECT_EQ(seen.events, c.events) << c.input << " in chunks of " << chunk;
      // Never more than the limit (and the string's growth) and the two ends of a line dropped
      // (each in a string's smallest size) is held, however long the line.
      EXPECT_LE(seen.most_held, 32u + 2 * 15u) << c.input << " in chunks of " << chunk;
    }
  }
}

// A line too long is reported with its first and last bytes, whatever the chunks it came in.
TEST(LineSplitter, ALineTooLongIsReportedWithItsEnds) {
  struct Case {
    std::string input;
    std::vector<std::string> ends;
  };
  const std::string middle(1000, '.');
  const Case cases[] = {
      {"0123456789abcdefg\n", {"0123|defg"}},
      {"{\"id\":1," + middle + "\"x\"}\nok\n" + "ABCD" + middle + "WXYZ\n", {"{\"id|\"x\"}", "ABCD|WXYZ"}},
      {"short\n" + std::string(17, 'q') + "\n", {"qqqq|qqqq"}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{13}, std::size_t{4096}}) {
      LineSplitter lines(16, 4);
      Seen seen;
      feed_in_chunks(lines, seen, c.input, chunk);
      EXPECT_EQ(seen.ends, c.ends) << c.input.substr(0, 40) << " in chunks of " << chunk;
    }
  }
  // Without a last "\n", at the end of input.
  LineSplitter lines(16, 4);
  Seen seen;
  feed_in_chunks(lines, seen, "a\n" + middle + "end!", 7);
  lines.finish(seen.on_line(), seen.on_too_long());
  EXPECT_EQ(seen.ends, std::vector<std::string>{"....|end!"});
}

TEST(LineSplitter, TheEndOfInputEndsTheLastLine) {
  const auto run = [](const std::string& input) {
    LineSplitter lines(16);
    Seen seen;
    feed_in_chunks(lines, seen, input, 5);
    lines.finish(seen.on_line(), seen.on_too_long());
    return seen.events;
  };
  EXPECT_EQ(run("a\nlast"), (std::vector<std::string>{"a", "last"}));
  EXPECT_EQ(run("a\n" + std::string(40, 'x')), (std::vector<std::string>{"a", "<too long>"}));
  EXPECT_EQ(run("a\n"), (std::vector<std::string>{"a"}));
}

TEST(LineSplitter, AFalseAnswerStopsTheRestOfTheChunk) {
  LineSplitter lines(16);
  std::vector<std::string> seen;
  lines.feed(
      "one\ntwo\n",
      [&](std::string_view line) {
        seen.emplace_back(line);
        return false;
      },
      [](const DroppedLine&) { return true; });
  EXPECT_EQ(seen, std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace vokt::mcp
