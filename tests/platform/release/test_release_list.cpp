// The list by which the program knows its own files in the installation folder.

#include <gtest/gtest.h>

#include <stdlib.h>

#include "installation_tree.h"
#include "platform/release/release_list.h"

namespace vokt::release {
namespace {

namespace fs = std::filesystem;

TEST(ReleaseList, AWrittenListReadsBackAndABrokenOneCountsAsTheOldTwoFiles) {
  const ReleaseList list{"0.13.0", {".vokt-release", "icons/com.vokt.desktop.svg", "vokt", "vokt-window.so"}};
  const auto read = parse_release_list(format_release_list(list));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, "0.13.0");
  // Compares the order of the names too, not just which ones are there.
  EXPECT_EQ(read->files, list.files);

  char templ[] = "/tmp/vokt-list.XXXXXX";
  const fs::path dir = ::mkdtemp(templ);
  const std::vector<std::string> legacy = {"vokt", "vokt-window.so"};
  EXPECT_EQ(installed_release(dir).files, legacy) << "no list: a release unpacked before releases had one";
  // One bad line discards the whole list: in the last text "vokt" is a good name, yet the answer
  // is both legacy files and not "vokt" alone. The paths cover climbing out of the folder, an
  // absolute path, an empty component and a "." component.
  for (const char* broken : {"", "file ../etc/passwd\n", "file /etc/passwd\n", "file a//b\n", "whatever\n",
                             "version 1.0.0\n", "file vokt\nfile a/./b\n"}) {
    SCOPED_TRACE(broken);
    test::put_file(dir / ".vokt-release", broken);
    EXPECT_EQ(installed_release(dir).files, legacy);
  }
  // Overwrites the last broken list in the same folder, so this also shows that the fallback is
  // not remembered between calls.
  test::put_file(dir / ".vokt-release", format_release_list(list));
  EXPECT_EQ(installed_release(dir).files, list.files);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vokt::release
