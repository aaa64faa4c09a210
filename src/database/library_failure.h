#pragma once
// SQLite's failures as the user reads them. The causes that come from the computer rather than
// from a fault of ours (a full disk, a read-only or missing library, a damaged file, another
// program holding the library, no memory) get a Swedish text that says what happened; SQLite's
// own English message then goes to the log only. Every other failure keeps SQLite's message.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace vokt::db {

enum class FailureCause {
  Other,       // a fault of the statement or of a row: SQLite's own message stays
  Full,        // the disk (or the database's own limit) is full
  ReadOnly,    // the file or its folder cannot be written
  Missing,     // the library's tables are gone: the file was deleted or replaced
  CannotOpen,  // the file cannot be opened at all (its folder is gone, no access)
  Damaged,     // not a database, or a damaged one
  DiskError,   // the operating system failed a read or a write
  Busy,        // another connection holds the library longer than the busy time-out
  NoMemory,
  NoPermission,  // refused by the operating system's access rights
};

// The cause of a failure with SQLite's extended result code and message.
FailureCause failure_cause(int extended_code, std::string_view message);

// Answered while another program (the assistant's server, a second writer) holds the library.
inline constexpr std::string_view kLibraryBusyText =
    "Biblioteket används av ett annat program just nu. Försök igen om en stund.";

// The user's text for a known cause, naming the library's file where that helps; empty for
// FailureCause::Other.
std::string failure_cause_text(FailureCause cause, const std::filesystem::path& library);

// The cause whose text (failure_cause_text, for whichever file) `text` is; Other when it is none.
FailureCause cause_of_text(std::string_view text);

// The error text of a failure SQLite reported on the database file `library`: the text of its
// known cause, with SQLite's own message logged (naming the file and the code), or else
// SQLite's own message.
std::string failure_text(int extended_code, std::string_view message, const std::filesystem::path& library);
// The same for the last failure on a connection, whose own file it names.
std::string failure_text(sqlite3* db);

}  // namespace vokt::db
