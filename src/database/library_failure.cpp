/*
 * Turns SQLite failures into texts for the user and can recognise those texts again. A result
 * code, helped by the message where the code is too general, is mapped to a cause, and the cause
 * to a Swedish sentence that may name the library file. The reverse lookup builds the same
 * sentences and compares, so the wording lives in one place. Failures without a known cause keep
 * SQLite's own message.
 */
#include "database/library_failure.h"

#include <fmt/format.h>

#include "lib/core/utf8.h"
#include "lib/logging/log_line.h"

namespace vokt::db {
namespace {

// Every statement of ours compiles against every library this program made: when one of its two
// tables is not there, the file is not the library any more.
bool names_a_missing_library_table(std::string_view message) {
  // SQLite may put the schema before the table, as in "no such table: main.segments". Other table
  // names are not taken as a sign of a missing library.
  constexpr std::string_view kPrefix = "no such table: ";
  if (!message.starts_with(kPrefix)) return false;
  std::string_view table = message.substr(kPrefix.size());
  if (table.starts_with("main.")) table.remove_prefix(5);
  return table == "recordings" || table == "segments";
}

}  // namespace

// The low byte of an extended code is its primary code, so a whole family of extended codes lands
// in one case. SQLITE_IOERR_NOMEM, for example, is 3082, and 3082 & 0xff is 10, SQLITE_IOERR.
FailureCause failure_cause(int extended_code, std::string_view message) {
  switch (extended_code & 0xff) {
    case SQLITE_FULL: return FailureCause::Full;
    case SQLITE_READONLY: return FailureCause::ReadOnly;
    case SQLITE_CANTOPEN: return FailureCause::CannotOpen;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return FailureCause::Damaged;
    // This extended code sits in the I/O family but reports a lack of memory, so it is picked out
    // before the disk is blamed.
    case SQLITE_IOERR: return extended_code == SQLITE_IOERR_NOMEM ? FailureCause::NoMemory : FailureCause::DiskError;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return FailureCause::Busy;
    case SQLITE_NOMEM: return FailureCause::NoMemory;
    case SQLITE_PERM:
    case SQLITE_AUTH: return FailureCause::NoPermission;
    // SQLITE_ERROR covers many unrelated failures, so only the message can tell a missing table
    // from the rest.
    case SQLITE_ERROR: return names_a_missing_library_table(message) ? FailureCause::Missing : FailureCause::Other;
    default: return FailureCause::Other;
  }
}

// cause_of_text depends on each text naming the file at most once and on no two causes sharing a
// text. Other has no sentence, which is why failure_text returns before asking for one.
std::string failure_cause_text(FailureCause cause, const std::filesystem::path& library) {
  const std::string file = utf8_lossy(library.native());
  switch (cause) {
    case FailureCause::Other: return {};
    case FailureCause::Full: return "Biblioteket kunde inte sparas: disken är full. Frigör utrymme och försök igen.";
    case FailureCause::ReadOnly:
      return fmt::format("Biblioteket går inte att skriva till ({} är skrivskyddat). Ändringen sparades inte.", file);
    case FailureCause::Missing:
      return fmt::format(
          "Biblioteket saknas: {} har tagits bort eller bytts ut medan Vokt körde. Starta om Vokt för att börja med "
          "ett nytt, tomt bibliotek.",
          file);
    case FailureCause::CannotOpen:
      return fmt::format(
          "Biblioteket kunde inte öppnas ({}). Kontrollera att mappen finns och att Vokt får använda den.", file);
    case FailureCause::Damaged: return fmt::format("Biblioteket är skadat och kan inte läsas ({}).", file);
    case FailureCause::DiskError:
      return fmt::format("Biblioteket kunde inte läsas eller skrivas på grund av ett fel på disken ({}).", file);
    case FailureCause::Busy: return std::string(kLibraryBusyText);
    case FailureCause::NoMemory: return "Minnet räckte inte till för biblioteket. Stäng andra program och försök igen.";
    case FailureCause::NoPermission: return fmt::format("Vokt saknar behörighet att använda biblioteket ({}).", file);
  }
  return {};
}

FailureCause cause_of_text(std::string_view text) {
  // Each text around a stand-in for the file's name, which no path holds.
  constexpr std::string_view kStandIn = "\x01";
  // Other is left out because it is the answer when nothing matches.
  for (FailureCause cause : {FailureCause::Full, FailureCause::ReadOnly, FailureCause::Missing,
                             FailureCause::CannotOpen, FailureCause::Damaged, FailureCause::DiskError,
                             FailureCause::Busy, FailureCause::NoMemory, FailureCause::NoPermission}) {
    const std::string form = failure_cause_text(cause, std::filesystem::path(std::string(kStandIn)));
    const std::size_t at = form.find(kStandIn);
    if (at == std::string::npos) {
      // A text without a file name has no variable part and must match in full.
      if (text == form) return cause;
      continue;
    }
    const std::string_view before = std::string_view(form).substr(0, at);
    const std::string_view after = std::string_view(form).substr(at + kStandIn.size());
    // The strict comparison demands at least one byte for the file name and keeps the two fixed
    // parts from overlapping in a short text.
    if (text.size() > before.size() + after.size() && text.starts_with(before) && text.ends_with(after)) return cause;
  }
  return FailureCause::Other;
}

// SQLite's message is logged before it is replaced, since the user's text no longer holds it. An
// Other failure is not logged here, as its message goes back to the caller unchanged.
std::string failure_text(int extended_code, std::string_view message, const std::filesystem::path& library) {
  const FailureCause cause = failure_cause(extended_code, message);
  if (cause == FailureCause::Other) return std::string(message);
  log_line(
      fmt::format("ERROR: Biblioteket {}: {} (SQLite-kod {})", utf8_lossy(library.native()), message, extended_code),
      LogStream::Stderr);
  return failure_cause_text(cause, library);
}

// Call this right after the failure: SQLite keeps the code and message of the latest call on the
// connection, and another call may replace them.
std::string failure_text(sqlite3* db) {
  // sqlite3_open leaves a null handle when it cannot allocate one, so null is treated as a lack of
  // memory. The library path can stay empty because that text names no file.
  if (db == nullptr) return failure_text(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM), {});
  const char* message = sqlite3_errmsg(db);
  const char* file = sqlite3_db_filename(db, "main");
  return failure_text(sqlite3_extended_errcode(db), message != nullptr ? message : "",
                      file != nullptr ? std::filesystem::path(file) : std::filesystem::path());
}

}  // namespace vokt::db
