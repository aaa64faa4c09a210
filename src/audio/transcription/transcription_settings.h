#pragma once
// Process-wide knobs of the local transcription. Production uses the defaults; tests point
// the search at their own folders and shorten the time limits.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace vokt::transcription {

struct TranscriptionSettings {
  // Replaces the time limit derived from the segment's duration.
  std::optional<std::chrono::nanoseconds> time_limit;
  // How long past the time limit the run still waits for the process to end.
  std::chrono::nanoseconds wait_grace = std::chrono::seconds(30);
  // Replaces the running executable's path (/proc/self/exe).
  std::optional<std::filesystem::path> executable_path;
  // The shell's resource folder; its "resources/models" is searched first. Unset, it is the
  // executable's folder, unless `no_resource_dir` says there is none.
  std::optional<std::filesystem::path> resource_dir;
  bool no_resource_dir = false;
  // Replaces the number of logical processors the system reports.
  std::optional<unsigned> logical_processors;
  // Runs right after a recogniser process was created, before it is registered.
  std::function<void()> after_spawn;
};

TranscriptionSettings transcription_settings();
void set_transcription_settings(TranscriptionSettings settings);

}  // namespace vokt::transcription
