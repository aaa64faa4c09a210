// Base64 of bytes, against the RFC 4648 test vectors and every byte value.

#include "lib/core/base64.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vokt {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Base64, MatchesTheStandardVectors) {
  // Lengths 0 to 6 cover the empty input and, twice over, each remainder of three: one left-over
  // byte ends in "==", two in "=", none in no padding.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(bytes_of(in)), out) << in;
}

TEST(Base64, EncodesEveryByteValue) {
  std::vector<std::uint8_t> all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  std::string text = base64_encode(all);
  // 256 bytes are 85 groups of three and one byte: 86 * 4 = 344 characters. The lone FF gives
  // "/w==".
  EXPECT_EQ(text.size(), 344u);
  EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w==");
}

}  // namespace
}  // namespace vokt
