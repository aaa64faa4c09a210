/*
 * Sends a finished speech segment on as audio, either to the page in memory or to local
 * transcription through a WAV file in the temporary directory. For the local way,
 * dispatch_speech_segment first counts the segment as pending in the session, then creates the
 * PendingTranscription that takes the count back when it completes. That object travels inside the
 * job, so the session learns of the segment's end whether the job runs or an earlier step fails.
 */
#include "audio/segment_dispatch.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "audio/temp_files.h"
#include "database/page_records.h"
#include "lib/logging/log_line.h"
#include "media/wav.h"

namespace vokt::audio {

using media::mono_wav_bytes;
using media::to_i16_segment;
using media::WavFileWriter;

std::string segment_wav_name(const std::string& label, std::uint64_t unix_us) {
  return fmt::format("whisper_{}_{}.wav", label, unix_us);
}

void emit_cloud_chunk(std::span<const float> samples, const std::string& speaker, AppHandle& app, double start_offset) {
  CloudChunk chunk;
  chunk.audio = mono_wav_bytes(samples);
  chunk.speaker = speaker;
  chunk.start = start_offset;
  // The samples are taken as 16 kHz mono, so 8000 of them give 0.5 s.
  chunk.duration = static_cast<double>(samples.size()) / 16000.0;
  log_linef("DEBUG: Emitting cloud chunk ({}) — {} bytes, start={:.2f}s dur={:.2f}s", speaker, chunk.audio.size(),
            chunk.start, chunk.duration);
  app.emit("cloud-chunk-ready", to_json(chunk));
}

void dispatch_speech_segment(std::span<const float> samples, const std::string& label, AppHandle& app,
                             SharedSettling settling, LocalTranscriber* transcriber, double start_offset,
                             bool cloud_streaming, bool merge_channels, const Clock& clock) {
  if (cloud_streaming) {
    // With merged channels the session recorder sends the mixed signal instead.
    if (!merge_channels) emit_cloud_chunk(samples, label, app, start_offset);
    return;
  }

  auto dir = system_temp_dir();
  std::filesystem::path path = dir ? dir.value() / segment_wav_name(label, clock.unix_us()) : std::filesystem::path();
  std::uint64_t generation = TRANSCRIPTION_GENERATION.load();
  // Taken before settling is moved into the pending object below; the job needs the session too.
  SharedSession session = settling->session;
  {
    // The count goes up before the pending object exists, since its completion lowers it again.
    // The lock ends with this block because complete() locks the same session.
    auto s = session->lock();
    if (s->start_waiting()) generation = s->recording_generation;
    s->pending_transcriptions += 1;
    s->diagnostics.vad_segments += 1;
  }
  PendingTranscription pending(app, std::move(settling), generation);

  // Completes the segment at once instead of waiting for the destructor, so that the error code is
  // set first. The destructor's own call then does nothing.
  auto fail = [&](const std::string& line) {
    log_line(line, LogStream::Stderr);
    pending.set_error_code("wav_write");
    pending.complete();
  };
  if (!dir) return fail(fmt::format("ERROR: Failed to create wav writer: {}", dir.error()));
  auto writer = WavFileWriter::create(path, 1);
  if (!writer) return fail(fmt::format("ERROR: Failed to create wav writer: {}", writer.error()));
  for (float x : samples) (void)writer.value().write_sample(to_i16_segment(x));
  auto finished = writer.value().finalize(false);
  if (!finished) {
    // The path may hold a partial file here, and no job will take it over. A failed removal is
    // ignored: the segment has failed already.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return fail(fmt::format("ERROR: Failed to finalize wav: {}", finished.error()));
  }

  if (!transcriber) {
    // No transcription queue in this build: the segment ends as failed.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    pending.complete();
    return;
  }
  const double duration = static_cast<double>(samples.size()) / 16000.0;
  // From here the job owns the pending object, and this function's own copy no longer completes
  // anything when it goes out of scope.
  TranscriptionJob job{std::move(pending), &app,       path,     path_text(path), label,
                       std::move(session), generation, duration, start_offset};
  transcriber->start(std::move(job));
}

}  // namespace vokt::audio
