#pragma once
// The transcript of a local recording as it is made, kept beside its session WAV:
// "session_{key}.segments.jsonl" in the temporary folder, one Segment as compact JSON per line,
// each line handed to the system as soon as its segment is transcribed. A kill, a closed
// window or a failed save then loses no text the user saw: the recovery at the next start
// gives these segments to the recovered row. The file goes when its recording is saved (or
// deleted, or discarded).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "database/records.h"
#include "lib/core/result.h"

namespace vokt::audio {

// "session_{key}.segments.jsonl" in `folder`.
std::filesystem::path session_segments_path(const std::filesystem::path& folder, std::uint64_t key);
// The segments file beside a session WAV "session_{key}.wav"; none for another name.
std::optional<std::filesystem::path> segments_beside(const std::filesystem::path& session_wav);
// The key of a segments file's name ("session_" + 10 to 17 digits + ".segments.jsonl").
std::optional<std::uint64_t> parse_segments_file_key(std::string_view file_name);

// Appends one line (creating the file exclusively, never through a link). A line cut off
// earlier (a full disk) is closed first, so that it spoils only itself; a failed write is
// taken back where it can be.
Status append_session_segment(const std::filesystem::path& file, const Segment& segment);
// Every whole line that reads as a segment, in file order; a missing file reads as none, and a
// torn last line or a damaged one is left out.
std::vector<Segment> read_session_segments(const std::filesystem::path& file);
// Removes the file; a missing one is no failure.
void remove_session_segments(const std::filesystem::path& file);

}  // namespace vokt::audio
