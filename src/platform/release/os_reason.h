#pragma once
// The operating system's refusals as the updater tells them to the user, in Swedish: the
// errors an install meets (a full disk, a read-only folder) by name, the rest by number. The
// system's own text belongs in the log.

#include <string>

namespace vokt::release {

std::string os_reason(int error);

}  // namespace vokt::release
