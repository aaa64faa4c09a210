#pragma once
// The process-wide log sink: the write end of the log pipe once file logging runs, else -1.
// Set at most once and never cleared; the descriptor stays open for the life of the process.

#include <atomic>
#include <cstddef>

namespace vokt::detail {

extern std::atomic<int> g_log_sink;

// Writes all bytes to the descriptor, retrying partial and interrupted writes. False on error.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace vokt::detail
