#pragma once
// Bodies of the asynchronous commands `upload_cloud_audio`, `extract_meeting_channel` and
// `delete_diarize_temp`. Each takes its already parsed arguments and the data folder as the
// shell's path resolver answered it, and blocks (call it from a task, not the main thread).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_upload/http_upload.h"
#include "lib/core/result.h"

namespace vokt::cloud_upload {

struct UploadArgs {
  std::string path;
  std::string url;
  std::string token;
  std::vector<std::pair<std::string, std::string>> fields;
  std::uint64_t max_bytes = 0;
  std::optional<double> max_minutes;
  std::uint32_t opus_bitrate_per_channel = 0;
  bool wav_when_fits = false;
  std::optional<std::string> idempotency_key;
  std::optional<std::uint64_t> request_timeout_secs;
};

// Knobs for tests; the defaults are the product's.
struct UploadSettings {
  std::chrono::milliseconds second{1000};  // length of one unit of `request_timeout_secs`
  std::chrono::milliseconds connect_timeout{30000};
};

struct UploadOutcome {
  std::string outcome;  // "sent", "blocked_size", "blocked_duration"
  std::uint16_t status = 0;
  std::string body;
  std::string format;  // "wav" or "opus"
  std::uint64_t size_bytes = 0;
  double duration_secs = 0;
  std::uint16_t channels = 0;
  std::uint32_t opus_bitrate = 0;
};

// {"outcome","status","body","format","size_bytes","duration_secs","channels","opus_bitrate"}
nlohmann::ordered_json upload_outcome_json(const UploadOutcome& outcome);

Result<UploadOutcome> upload_cloud_audio(const Result<std::filesystem::path>& data_dir, const UploadArgs& args,
                                         const UploadSettings& settings = {});

// --- Steps of the upload, usable on their own --------------------------------------------

// The key unchanged, or "Ogiltig idempotensnyckel.".
Result<std::optional<std::string>> validate_idempotency_key(const std::optional<std::string>& key);
// The normalised address when it may receive uploads: https anywhere, http only on
// localhost, 127.0.0.1 or [::1].
std::optional<std::string> allowed_server_url(std::string_view url);
bool is_allowed_server_url(std::string_view url);
Status check_wav_complete(const std::filesystem::path& path);
Result<double> wav_duration_secs(const std::filesystem::path& path);
// None: send the WAV; else the per-channel Opus bitrate.
Result<std::optional<std::uint32_t>> choose_opus_bitrate(std::uint32_t bitrate_per_channel, bool wav_when_fits,
                                                         std::uint64_t file_size, std::uint64_t max_bytes);
// Removes "*.opus" files in `folder` last modified more than `max_age` ago; never fails.
void clean_upload_temp(const std::filesystem::path& folder, std::chrono::nanoseconds max_age);

// --- Meeting-channel files ---------------------------------------------------------------

// Writes the right channel of a stereo 16-bit WAV inside the data folder as
// "diarize_temp/meeting_{}.wav" and answers that file's path.
Result<std::string> extract_meeting_channel(const Result<std::filesystem::path>& data_dir, std::string_view path);
// Removes a file inside "diarize_temp"; a file that is gone or cannot be removed is no error.
Status delete_diarize_temp(const Result<std::filesystem::path>& data_dir, std::string_view path);
// Blocking: the odd (right-channel) samples of `input` into a new mono WAV at `output`.
Status split_session_wav_to_mono(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace vokt::cloud_upload
