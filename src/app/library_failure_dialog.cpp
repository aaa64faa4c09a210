/*
 * Turns a failed start of the library into the heading and text of a dialog. The case is narrowed
 * down in steps: no data folder at all, a folder that could not be created, and finally a library
 * file that would not open, where the cause read from the failure text selects the advice.
 */
#include "app/library_failure_dialog.h"

#include <fmt/format.h>

#include "database/database_manager.h"
#include "database/library_failure.h"
#include "lib/core/utf8.h"

namespace vokt {
namespace {

constexpr std::string_view kHeading = "Vokt kunde inte öppna biblioteket";
constexpr std::string_view kNothingChanged = "Vokt har inte flyttat, ändrat eller tagit bort något.";

// What is wrong with the library file, and what the user can do about it.
struct Advice {
  // Both views point at string literals, so an Advice can be returned and copied without owning
  // its text.
  std::string_view reason;
  std::string_view remedy;
};

constexpr std::string_view kMoveAside =
    "Flytta filen till en annan mapp (eller byt namn på den), så startar Vokt med ett nytt, tomt bibliotek. Den "
    "gamla filen finns kvar där du lägger den.";

// Causes that lie outside the file advise mending them and starting again; a damaged file, a disk
// error or an unknown cause advises moving the file aside.
Advice advice_for(db::FailureCause cause) {
  using db::FailureCause;
  switch (cause) {
    case FailureCause::Full:
      return {"Disken är full, så biblioteket kunde inte göras i ordning.",
              "Frigör utrymme på disken och starta Vokt igen."};
    case FailureCause::ReadOnly:
      return {"Filen eller mappen den ligger i är skrivskyddad.",
              "Se till att Vokt får skriva i mappen och starta Vokt igen."};
    case FailureCause::CannotOpen:
    case FailureCause::NoPermission:
      return {"Filen går inte att öppna: mappen saknas eller Vokt har inte behörighet till den.",
              "Se till att mappen finns och att Vokt får läsa och skriva i den, och starta Vokt igen."};
    case FailureCause::Busy:
      return {"Ett annat program håller biblioteket låst.", "Stäng det programmet och starta Vokt igen."};
    case FailureCause::NoMemory:
      return {"Minnet räckte inte till för att öppna biblioteket.", "Stäng andra program och starta Vokt igen."};
    case FailureCause::DiskError: return {"Disken svarade med ett fel när filen lästes.", kMoveAside};
    case FailureCause::Damaged: return {"Filen är skadad och kan inte läsas som ett bibliotek.", kMoveAside};
    // These share the general answer after the switch. With no default label, compilers can warn
    // when a new cause is left out.
    case FailureCause::Missing:
    case FailureCause::Other: break;
  }
  return {"Filen kan inte läsas som ett bibliotek.", kMoveAside};
}

}  // namespace

LibraryFailureDialog library_failure_dialog(const Result<std::filesystem::path>& data_dir, std::string_view failure) {
  const std::string prefix = std::string(kInitDbFailure) + ": ";
  // Must come first, because both cases below take the value of data_dir.
  if (!data_dir.ok()) {
    return {std::string(kHeading),
            fmt::format("Vokt hittar ingen mapp att lägga sitt bibliotek i: hemmappen saknas eller går inte att "
                        "läsa.\n\n{}",
                        kNothingChanged)};
  }
  // Without the prefix the failure is taken to concern the folder, so the text names the folder
  // and not the library file.
  if (!failure.starts_with(prefix)) {
    return {std::string(kHeading),
            fmt::format("Mappen för Vokts bibliotek kunde inte skapas:\n{}\n\nSe till att mappen går att skapa och att "
                        "Vokt får skriva där, och starta Vokt igen. {}",
                        utf8_lossy(data_dir.value().native()), kNothingChanged)};
  }
  const std::filesystem::path library = data_dir.value() / "whisper.db";
  // The prefix, with its colon and space, is cut off so that cause_of_text gets the bare cause.
  const Advice advice = advice_for(db::cause_of_text(failure.substr(prefix.size())));
  // Paths on Linux may hold bytes that are not UTF-8, so the path goes through utf8_lossy before
  // it becomes part of the text.
  return {std::string(kHeading),
          fmt::format("Biblioteket med dina möten ligger här:\n{}\n\n{}\n\n{} {}", utf8_lossy(library.native()),
                      advice.reason, kNothingChanged, advice.remedy)};
}

}  // namespace vokt
