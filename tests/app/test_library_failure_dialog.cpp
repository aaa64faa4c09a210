// The start-up dialog for a library that cannot be opened: what is wrong, where the library
// lies, and what the user can do; for a damaged file, that moving it aside gives an empty one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/library_failure_dialog.h"
#include "database/database_manager.h"
#include "database/library_failure.h"

namespace vokt {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::filesystem::path kData = "/home/anna/.local/share/com.vokt.desktop";
const std::string kLibrary = (kData / "whisper.db").string();
constexpr const char* kMoveAside = "så startar Vokt med ett nytt, tomt bibliotek";
constexpr const char* kNothingChanged = "Vokt har inte flyttat, ändrat eller tagit bort något.";

std::string init_failure(db::FailureCause cause) {
  return std::string(kInitDbFailure) + ": " + db::failure_cause_text(cause, kData / "whisper.db");
}

TEST(LibraryFailureDialog, SaysWhereTheLibraryIsAndWhatHelps) {
  struct Case {
    std::string failure;
    std::string reason;
    bool move_aside;
  };
  const std::vector<Case> cases = {
      {init_failure(db::FailureCause::Damaged), "Filen är skadad", true},
      {init_failure(db::FailureCause::DiskError), "Disken svarade med ett fel", true},
      // A failure of SQLite's own words is still a file that cannot be read as a library.
      {std::string(kInitDbFailure) + ": malformed database schema (x)", "Filen kan inte läsas som ett bibliotek", true},
      // Where moving the file aside would not help, the dialog says what does.
      {init_failure(db::FailureCause::Full), "Disken är full", false},
      {init_failure(db::FailureCause::ReadOnly), "skrivskyddad", false},
      {init_failure(db::FailureCause::CannotOpen), "mappen saknas eller Vokt har inte behörighet", false},
      {init_failure(db::FailureCause::Busy), "Ett annat program håller biblioteket låst", false},
      // The failure names the file as the library resolved its folder, which may be spelled
      // otherwise than the folder the program asked for.
      {std::string(kInitDbFailure) + ": " +
           db::failure_cause_text(db::FailureCause::Full, "/home/anna/.local//share/./com.vokt.desktop/whisper.db"),
       "Disken är full", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    const LibraryFailureDialog dialog = library_failure_dialog(kData, c.failure);
    EXPECT_EQ(dialog.heading, "Vokt kunde inte öppna biblioteket");
    EXPECT_THAT(dialog.text, HasSubstr("Biblioteket med dina möten ligger här:\n" + kLibrary + "\n"));
    EXPECT_THAT(dialog.text, HasSubstr(c.reason));
    EXPECT_THAT(dialog.text, HasSubstr(kNothingChanged));
    EXPECT_EQ(dialog.text.find(kMoveAside) != std::string::npos, c.move_aside);
    EXPECT_THAT(dialog.text, Not(HasSubstr("Failed")));
  }
}

TEST(LibraryFailureDialog, AFolderThatCannotBeMadeIsNamed) {
  const LibraryFailureDialog made =
      library_failure_dialog(kData, std::string(kDataDirFailure) + ": Not a directory (os error 20)");
  EXPECT_THAT(made.text, HasSubstr("Mappen för Vokts bibliotek kunde inte skapas:\n" + kData.string() + "\n"));
  EXPECT_THAT(made.text, Not(HasSubstr("os error")));
  const LibraryFailureDialog none =
      library_failure_dialog(Result<std::filesystem::path>(Error{"no home"}), std::string(kNoDataDirFailure) + ": x");
  EXPECT_THAT(none.text, HasSubstr("hemmappen saknas"));
  EXPECT_THAT(none.text, HasSubstr(kNothingChanged));
}

}  // namespace
}  // namespace vokt
