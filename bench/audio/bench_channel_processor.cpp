// Speed of one channel processor (resampling 48 kHz to 16 kHz, levels, segmentation) on one
// hour of 48 kHz mono, as a multiple of real time on one core, and beside it libsoxr's
// high-quality resampler on the same input.

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include <soxr.h>

#include "audio/channel_processor.h"
#include "lib/core/app_handle.h"
#include "media/sinc_resampler.h"
#include "support/fake_clock.h"

namespace {

using namespace vokt;
using namespace vokt::audio;
using vokt::media::SincResampler;

class NullApp : public AppHandle {
 public:
  Result<std::filesystem::path> app_data_dir() const override { return std::filesystem::path("/nonexistent"); }
  void emit(std::string_view, std::string) override {}
  StateRegistry& states() override { return registry_; }
  void post_to_main(std::function<void()> task) override { task(); }
  void spawn_blocking(std::function<void()> task) override { task(); }

 private:
  StateRegistry registry_;
};

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 960;  // one 20 ms capture callback
double kSeconds = 3600.0;            // argv[1] may shorten it

// Speech-like input repeating every 5 s: 3 s bursts of a modulated tone, 2 s pauses, low noise.
const std::vector<float>& pattern() {
  static const std::vector<float> table = [] {
    std::vector<float> t(5 * kRate);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < t.size(); ++i) {
      double s = static_cast<double>(i) / kRate;
      noise = noise * 1664525u + 1013904223u;
      float n = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.002f;
      double env = s < 3.0 ? 0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 4.0 * s) : 0.0;
      t[i] = static_cast<float>(0.2 * env * std::sin(2.0 * std::numbers::pi * 220.0 * s)) + n;
    }
    return t;
  }();
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kSeconds = std::atof(argv[1]);
  const auto blocks = static_cast<std::uint64_t>(kSeconds * kRate / kBlock);

  // --- our channel processor, recording, cloud mode with merged channels (segments are cut
  // and then dropped, so no file or event work is timed) ---
  NullApp app;
  auto clock = std::make_shared<FakeClock>();
  auto state_settings = std::make_shared<Cell<AudioSettings>>();
  {
    auto s = state_settings->lock();
    s->cloud_streaming = true;
    s->merge_channels = true;
  }
  auto is_recording = std::make_shared<Cell<bool>>(true);
  auto session = std::make_shared<SessionCell>();
  session->lock()->recording_start_ms = clock->unix_ms();
  auto levels = make_channel<ChannelLevel>();
  auto feed = make_channel<TaggedSamples>();
  levels.receiver.close();
  feed.receiver.close();
  ProcessorInputs in;
  in.input_rate = kRate;
  in.channel = CaptureChannel::Mic;
  in.app = &app;
  in.level_sender = levels.sender;
  in.session_sender = feed.sender;
  in.settings = state_settings;
  in.is_recording = is_recording;
  in.session = session;
  in.clock = clock;
  auto processor = ChannelProcessor::create(in);
  if (!processor) return 1;

  // The input is read straight out of the 5 s pattern (a whole number of blocks long).
  const std::vector<float>& input = pattern();
  const std::size_t period_blocks = input.size() / kBlock;
  double start = cpu_seconds();
  for (std::uint64_t b = 0; b < blocks; ++b) {
    processor->feed(std::span(input).subspan((b % period_blocks) * kBlock, kBlock));
    clock->advance(std::chrono::milliseconds(20));
  }
  double ours = cpu_seconds() - start;

  // --- our resampler alone ---
  auto resampler = SincResampler::create(kRate, 16000, 2.0, 2400).value();
  std::vector<float> out;
  out.reserve(1024);
  const std::size_t period_chunks = input.size() / 2400;
  start = cpu_seconds();
  std::size_t produced = 0;
  for (std::uint64_t c = 0; c < blocks * kBlock / 2400; ++c) {
    out.clear();
    (void)resampler->process(std::span(input).subspan((c % period_chunks) * 2400, 2400), out);
    produced += out.size();
  }
  double sinc_only = cpu_seconds() - start;

  // --- libsoxr, high quality, same input in the same blocks ---
  soxr_error_t err = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  soxr_t soxr = soxr_create(kRate, 16000, 1, &err, &io, &q, &rt);
  if (err) {
    std::fprintf(stderr, "soxr: %s\n", err);
    return 1;
  }
  std::vector<float> soxr_out(kBlock);
  std::size_t soxr_produced = 0;
  start = cpu_seconds();
  for (std::uint64_t b = 0; b < blocks; ++b) {
    size_t idone = 0;
    size_t odone = 0;
    soxr_process(soxr, input.data() + (b % period_blocks) * kBlock, kBlock, &idone, soxr_out.data(), soxr_out.size(),
                 &odone);
    soxr_produced += odone;
  }
  double soxr_time = cpu_seconds() - start;
  soxr_delete(soxr);

  std::printf("input: %.0f s of 48 kHz mono in 20 ms blocks\n", kSeconds);
  std::printf("channel processor (resample + level + segmentation): %.3f s CPU = %.0fx real time\n", ours,
              kSeconds / ours);
  std::printf("  of which resampler alone (256 taps, 128x table):   %.3f s CPU = %.0fx real time (%zu frames)\n",
              sinc_only, kSeconds / sinc_only, produced);
  std::printf("libsoxr HQ resampler (reference):                    %.3f s CPU = %.0fx real time (%zu frames)\n",
              soxr_time, kSeconds / soxr_time, soxr_produced);
  std::printf("ratio channel processor / soxr HQ: %.2f (below 1: faster than soxr HQ)\n", ours / soxr_time);
  std::printf("ratio resampler alone / soxr HQ:   %.2f\n", sinc_only / soxr_time);
  return 0;
}
