/*
 * Picks a short Swedish phrase for an errno value, fit to follow the colon in a caller's message.
 */
#include "platform/release/os_reason.h"

#include <cerrno>

#include <fmt/format.h>

namespace vokt::release {

std::string os_reason(int error) {
  switch (error) {
    case ENOSPC: return "disken är full";
    case EDQUOT: return "diskkvoten är slut";
    case EROFS: return "filsystemet är skrivskyddat";
    case EACCES:
    case EPERM: return "åtkomst nekad";
    case ENOENT: return "filen eller mappen finns inte";
    case EIO: return "läs- eller skrivfel på disken";
    case ENOEXEC: return "programmet är inte byggt för den här datorn";
    case ENOMEM: return "minnet räcker inte";
    // Codes not listed keep their number: ENOTDIR, 20 on Linux, gives "ett oväntat systemfel
    // (nummer 20)".
    default: return fmt::format("ett oväntat systemfel (nummer {})", error);
  }
}

}  // namespace vokt::release
