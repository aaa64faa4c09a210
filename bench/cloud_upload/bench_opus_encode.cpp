// Benchmark: our Ogg Opus re-encode of a 16 kHz stereo WAV against opusenc on the same file at
// the same total bitrate, once as opusenc encodes by default and once with the application our
// encoder uses (VoIP). Every encode runs in a child process of its own, so that its peak
// resident memory is its own.
//
//   bench_cloud_upload_opus WORKDIR MINUTES...       runs the comparison
//   bench_cloud_upload_opus --encode IN OUT BITRATE COMPLEXITY  (internal) one encode of ours;
//                                                    COMPLEXITY -1 = libopus's default

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "media/ogg_opus.h"

namespace fs = std::filesystem;

namespace {

// The sample times, the header fields and the block size in generate_wav all follow from this
// rate, so changing it changes the whole input file consistently.
constexpr std::uint32_t kRate = 16000;
constexpr std::uint32_t kBitratePerChannel = 24000;

// Writes the low `bytes` bytes of v, least significant first, as WAV header fields require: 16000
// (0x3E80) in four bytes becomes 80 3E 00 00. `bytes` may be at most 4, the width of v.
void put(std::ofstream& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A speech-like stereo signal: syllable-rate bursts of harmonics with noise, different on each side.
void generate_wav(const fs::path& path, std::uint32_t minutes) {
  // Widened to 64 bits before multiplying, so that the product is not computed in 32 bits.
  const std::uint64_t frames = std::uint64_t{minutes} * 60 * kRate;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Four bytes per frame: two channels of 16 bits. Ten minutes give 9,600,000 frames and
  // 38,400,000 bytes. The WAV size field has 32 bits, which is enough for up to 1118 minutes at
  // this rate.
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(frames * 4);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
  // data.
  put(out, data_bytes + 36, 4);
  out.write("WAVEfmt ", 8);
  // The format chunk is 16 bytes long: PCM (1), two channels, sample rate, bytes per second, bytes
  // per frame, bits per sample. Readers find these by position, so order and widths are fixed.
  put(out, 16, 4);
  put(out, 1, 2);
  put(out, 2, 2);
  put(out, kRate, 4);
  put(out, kRate * 4, 4);
  put(out, 4, 2);
  put(out, 16, 2);
  out.write("data", 4);
  put(out, data_bytes, 4);
  // The fixed seed repeats the same noise on each run of a build, so timings from separate runs
  // concern the same input.
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<char> block;
  // Holds one second of audio (64000 bytes). Writing block by block keeps memory use independent
  // of the file's length.
  block.reserve(kRate * 4);
  for (std::uint64_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / kRate;
    // The negative half of each sine is cut to zero, which leaves bursts with gaps holding only
    // noise. The two sides use different rates, so their bursts drift in and out of step.
    double env_l = std::max(0.0, std::sin(2 * M_PI * 3.1 * t));
    double env_r = std::max(0.0, std::sin(2 * M_PI * 2.3 * t + 1.3));
    double pitch_l = 120 + 20 * std::sin(2 * M_PI * 0.5 * t);
    double pitch_r = 210 + 30 * std::sin(2 * M_PI * 0.3 * t);
    double l = 0, r = 0;
    // Harmonic h has amplitude 1/h, so the six sum to at most 2.45. Times 6000 that is 14700, well
    // inside the 16-bit range before the noise is added.
    for (int h = 1; h <= 6; ++h) {
      l += std::sin(2 * M_PI * pitch_l * h * t) / h;
      r += std::sin(2 * M_PI * pitch_r * h * t) / h;
    }
    // The clamp must come before the cast: converting a double outside the range of int16_t is
    // undefined behaviour.
    auto clip = [](double v) { return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)); };
    std::int16_t sl = clip(6000 * env_l * l + noise(rng));
    std::int16_t sr = clip(6000 * env_r * r + noise(rng));
    // Left then right, low byte first: the interleaved little-endian layout the header announces.
    for (std::int16_t s : {sl, sr}) {
      block.push_back(static_cast<char>(s & 0xFF));
      block.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    if (block.size() >= kRate * 4) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  // Writes what is left of an unfilled block. Whole minutes end exactly on a flushed block, so
  // this matters only if lengths stop being whole seconds.
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// `ok` starts false, so a Run that was never started prints as "-" just like a failed one.
struct Run {
  double seconds = 0;
  double peak_mib = 0;
  bool ok = false;
};

// Starts argv[0] as a child and waits for it. argv[0] must be a path, since execv does not search
// PATH.
Run run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // execv wants non-const pointers. They point into `argv`, which outlives the call, and the list
  // must end with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before the fork, so the measured time includes process start and exit, for our encoder
  // and opusenc alike.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise be printed twice; the non-zero code leaves `ok`
    // false.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest peak
  // among all children so far.
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux gives ru_maxrss in kilobytes: 10240 becomes 10.0 MiB.
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Runs inside the child that main starts with --encode. The exit code is the only result run_child
// reads from it.
int encode_once(const char* in, const char* out, const char* bitrate, const char* complexity) {
  vokt::media::OpusEncodeOptions options;
  // A negative value leaves the option at its default; main passes -1 for the main figure and 3
  // for the cx3 column.
  if (std::stoi(complexity) >= 0) options.complexity = std::stoi(complexity);
  auto result = vokt::media::encode_wav_to_ogg_opus(in, out, static_cast<std::uint32_t>(std::stoul(bitrate)), options);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return 0;
}

// An empty answer means the tool is not installed; main then skips its runs and prints "-" in
// those columns.
std::string find_opusenc() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    fs::path p = fs::path(dir) / "opusenc";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the normal argument handling, which would take "--encode" for the work
  // folder.
  if (argc == 6 && std::string(argv[1]) == "--encode") return encode_once(argv[2], argv[3], argv[4], argv[5]);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WORKDIR MINUTES...\n", argv[0]);
    return 2;
  }
  const fs::path work = argv[1];
  // The resolved path of the running program, which execv can start however the benchmark itself
  // was invoked.
  const std::string self = fs::read_symlink("/proc/self/exe");
  const std::string opusenc = find_opusenc();
  fmt::print("Ogg Opus re-encode, 16 kHz stereo 16-bit, {} bit/s per channel ({} kbit/s total)\n", kBitratePerChannel,
             kBitratePerChannel * 2 / 1000);
  fmt::print("{:>8} {:>10} {:>12} {:>12} {:>13} {:>13} {:>11} {:>15} {:>10} {:>11}\n", "minutes", "ours s", "ours peak",
             "opusenc s", "opusenc peak", "ours/opusenc", "voip-enc s", "ours/voip-enc", "realtime", "ours cx3 s");
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    const auto minutes = static_cast<std::uint32_t>(std::stoul(argv[i]));
    const fs::path wav = work / fmt::format("input_{}.wav", minutes);
    generate_wav(wav, minutes);
    Run ours = run_child(
        {self, "--encode", wav.string(), (work / "ours.opus").string(), std::to_string(kBitratePerChannel), "-1"});
    Run ours_cx3 = run_child(
        {self, "--encode", wav.string(), (work / "ours.opus").string(), std::to_string(kBitratePerChannel), "3"});
    Run theirs;
    Run theirs_voip;
    if (!opusenc.empty()) {
      const std::string kbits = fmt::format("{}", kBitratePerChannel * 2 / 1000.0);
      theirs = run_child(
          {opusenc, "--quiet", "--speech", "--bitrate", kbits, wav.string(), (work / "opusenc.opus").string()});
      // The same tool with the application our encoder uses (OPUS_SET_APPLICATION = VOIP).
      theirs_voip = run_child({opusenc, "--quiet", "--speech", "--bitrate", kbits, "--set-ctl-int", "4000=2048",
                               wav.string(), (work / "opusenc.opus").string()});
    }
    // Only our own encodes decide the exit code; a missing or failing opusenc just leaves gaps in
    // the table.
    if (!ours.ok || !ours_cx3.ok) status = 1;
    auto secs = [](const Run& r) { return r.ok ? fmt::format("{:.2f}", r.seconds) : std::string("-"); };
    // Above 1 means the first run was slower: 3.0 s against 2.5 s prints 1.20.
    auto ratio = [](const Run& a, const Run& b) {
      return a.ok && b.ok ? fmt::format("{:.2f}", a.seconds / b.seconds) : std::string("-");
    };
    // Realtime is audio seconds per encoding second: 10 minutes encoded in 4 s is 600 / 4 = 150x.
    fmt::print("{:>8} {:>10.2f} {:>8.1f} MiB {:>12} {:>13} {:>13} {:>11} {:>15} {:>9.0f}x {:>11.2f}\n", minutes,
               ours.seconds, ours.peak_mib, secs(theirs), theirs.ok ? fmt::format("{:.1f} MiB", theirs.peak_mib) : "-",
               ratio(ours, theirs), secs(theirs_voip), ratio(ours, theirs_voip), minutes * 60.0 / ours.seconds,
               ours_cx3.seconds);
    // With an error_code a failed deletion does not throw, so the remaining lengths are still
    // measured.
    std::error_code ec;
    fs::remove(wav, ec);
    fs::remove(work / "ours.opus", ec);
    fs::remove(work / "opusenc.opus", ec);
  }
  fmt::print(
      "goal: ours/opusenc within 1.2; peak memory the same for 10 and 60 minutes\n"
      "ours     = the upload's encoder: VoIP application, voice signal, two uncoupled mono streams at the\n"
      "           input's 16 kHz, 20 ms frames, libopus default complexity (9). Nearly all its time is\n"
      "           spent inside libopus (SILK wideband, once per channel).\n"
      "opusenc  = opusenc --speech at the same total bitrate. It does not encode the same way: it uses the\n"
      "           audio application (mostly CELT frames, far cheaper than SILK), one coupled stereo\n"
      "           stream, resamples to 48 kHz and runs at complexity 10. ours/opusenc therefore compares\n"
      "           two encoder configurations, not two implementations of one.\n"
      "voip-enc = the same opusenc run with the VoIP application (--set-ctl-int 4000=2048); still one\n"
      "           coupled stream at 48 kHz and complexity 10, but SILK like ours: the nearest like-for-like\n"
      "           figure for what our own code costs.\n"
      "cx3      = ours at complexity 3, for comparison only (the upload uses the default)\n");
  return status;
}
