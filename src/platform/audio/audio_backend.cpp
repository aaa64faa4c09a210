/*
 * Keeps a capture time per thread, which scoped objects set and put back, and spells out sample
 * formats.
 */
#include "platform/audio/audio_backend.h"

namespace vokt::platform {

namespace {
// Needs no lock, as each thread sees only its own value; empty outside any scope.
thread_local std::optional<CaptureTime> capture_time;
}  // namespace

std::optional<CaptureTime> current_capture_time() { return capture_time; }

// The old value is saved before the body overwrites it, so nested scopes unwind to the outer time.
ScopedCaptureTime::ScopedCaptureTime(std::optional<CaptureTime> time) : previous_(capture_time) { capture_time = time; }

ScopedCaptureTime::~ScopedCaptureTime() { capture_time = previous_; }

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  // Reached only by a value that is no enumerator.
  return "F32";
}

}  // namespace vokt::platform
