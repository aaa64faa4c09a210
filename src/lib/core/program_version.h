#pragma once
// The program's version ("0.12.6"): what the log's first line, the `--mcp` server and the
// window report, and what the updater compares offers with. It is linked in, not compiled into
// each user, so that a test build can link the same program under another version.

#include <string_view>

namespace vokt {

std::string_view program_version();

}  // namespace vokt
