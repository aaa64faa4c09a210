#pragma once
// The local transcription job of one speech segment: find the model and the recogniser,
// build the command, wait for one of the two run permits, run, delete the segment WAV.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/transcription/child_process.h"
#include "audio/transcription/fifo_semaphore.h"
#include "audio/transcription/pending_segment.h"
#include "lib/core/app_handle.h"
#include "lib/core/result.h"
#include "lib/logging/log_line.h"

namespace vokt::transcription {

inline constexpr std::string_view kModelFileName = "ggml-kb-whisper-small.bin";
inline constexpr std::string_view kRecogniserPrefix = "whisper-cli";
inline constexpr std::string_view kRecogniserFallback = "whisper-cli-fallback";

// The two run permits, served in arrival order.
FifoSemaphore& transcription_semaphore();

// The first regular file of the folder, in listing order, whose name starts with
// "whisper-cli"; nothing when there is none or the folder cannot be listed.
std::optional<std::filesystem::path> find_whisper_cli_in(const std::filesystem::path& folder);

// Removes a leading "\\?\".
std::string strip_verbatim_prefix(std::string text);

// "1" to "4": the logical processors, capped at 4; "4" when unknown (0).
std::string thread_count_text(unsigned logical_processors);

// A list of texts in debug form: ["a", "b\"c"].
std::string debug_list(const std::vector<std::string>& names);

// What the search sees of the system.
struct SearchInputs {
  Result<std::filesystem::path> executable = Error{"unknown"};
  std::optional<std::filesystem::path> resource_dir;
  unsigned logical_processors = 0;
  std::vector<std::string> environment;  // "NAME=value", this process's environment
};

// The search inputs of the running process, with the test settings applied.
SearchInputs current_search_inputs();

struct PrepareFailure {
  std::string message;
  const char* error_code;
  LogStream stream;
};

// Finds the model and the recogniser and builds the recogniser's command line, folder and
// environment for one segment WAV.
std::variant<ProcessCommand, PrepareFailure> prepare_sidecar_command(const std::filesystem::path& wav_path,
                                                                     const SearchInputs& search);

struct TranscriptionJobInputs {
  PendingSegment pending;
  AppHandle* app = nullptr;
  std::filesystem::path wav_path;
  std::string label;  // "DU" or "MÖTET"
  std::uint64_t generation = 0;
  double duration_sec = 0.0;
  double start_sec = 0.0;
};

// Starts the job on a thread of its own and returns at once. The job deletes the WAV and
// completes `pending` exactly once.
void run_transcription_job(TranscriptionJobInputs inputs);

// The job itself, on the calling thread.
void run_transcription_job_here(TranscriptionJobInputs inputs);

// Jobs started by `run_transcription_job` that have not ended yet.
std::size_t running_transcription_jobs();
// Waits until no job runs; answers false on time-out.
bool wait_for_transcription_jobs(std::chrono::milliseconds timeout);

}  // namespace vokt::transcription
