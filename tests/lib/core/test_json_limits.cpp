#include <string>

#include <gtest/gtest.h>

#include "lib/core/json_limits.h"

namespace vokt {
namespace {

std::string nested(std::size_t levels, std::string_view open = "[", std::string_view inner = "",
                   std::string_view close = "]") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonTextFault, JudgesDepthAndNulBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    JsonTextFault expected;
  };
  const Case cases[] = {
      {"{}", JsonTextFault::None},
      {nested(kMaxJsonDepth), JsonTextFault::None},
      {nested(kMaxJsonDepth + 1), JsonTextFault::TooDeep},
      {nested(100000), JsonTextFault::TooDeep},
      {nested(kMaxJsonDepth, "{\"a\":", "1", "}"), JsonTextFault::None},
      {nested(kMaxJsonDepth + 1, "{\"a\":", "1", "}"), JsonTextFault::TooDeep},
      // Brackets inside strings, also after escaped quotes and backslashes, are text.
      {"[\"" + std::string(500, '[') + "\"]", JsonTextFault::None},
      {"[\"\\\"" + std::string(500, '{') + "\"]", JsonTextFault::None},
      {"[\"\\\\\"," + nested(kMaxJsonDepth) + "]", JsonTextFault::TooDeep},
      // Sibling containers do not add up; stray closers do not buy depth.
      {"[" + nested(kMaxJsonDepth - 1) + "," + nested(kMaxJsonDepth - 1) + "]", JsonTextFault::None},
      {"]]]]" + nested(kMaxJsonDepth), JsonTextFault::None},
      // A NUL byte anywhere, also in a string or after a complete value.
      {"{}\0garbage"s, JsonTextFault::NulByte},
      {"{\"a\":\"x\0y\"}"s, JsonTextFault::NulByte},
      {"\0"s, JsonTextFault::NulByte},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_text_fault(c.text), c.expected) << c.text.substr(0, 60);
  }
  EXPECT_EQ(json_text_fault("[[[]]]", 2), JsonTextFault::TooDeep);
  EXPECT_FALSE(json_text_fault_text(JsonTextFault::TooDeep).empty());
}

}  // namespace
}  // namespace vokt
