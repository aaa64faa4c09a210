#pragma once
// The processes this one started, as /proc shows them.

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace vokt::shell {

// The children of this process whose command name (at most 15 characters, as the kernel keeps
// it) begins with `prefix`.
std::vector<pid_t> children_named(std::string_view prefix);

// Whether `pid` has ended: gone, or a zombie nobody has collected yet.
bool process_ended(pid_t pid);

}  // namespace vokt::shell
