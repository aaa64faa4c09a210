#include "lib/core/own_command_line.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vokt {
namespace {

// ctest starts this program with a --gtest_filter argument; a hand start may give none.
TEST(OwnCommandLine, HoldsTheProgramFirstAndEachArgumentWhole) {
  const std::vector<std::string> args = own_command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(std::filesystem::path(args.front()).filename(), "test_core");
  for (const std::string& arg : args) EXPECT_EQ(arg.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace vokt
