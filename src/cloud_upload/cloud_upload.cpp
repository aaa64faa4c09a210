/*
 * Uploads one recording from the app's data folder to a server, either as the WAV it already is or
 * re-encoded to Ogg Opus. upload_cloud_audio runs the steps in a fixed order: request checks, path
 * rule, file checks, limits, then encoding and sending, so a bad request costs no file work and an
 * over-long recording is never encoded. One UploadOutcome is filled in along the way and travels
 * by value into send_file, which adds the server's answer. Hitting a limit is an ordinary outcome
 * with status 0, while failures come back as Error.
 */
#include "cloud_upload/cloud_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "cloud_upload/data_dir_rule.h"
#include "cloud_upload/whatwg_url.h"
#include "lib/core/fd_io.h"
#include "lib/core/nul_in_path.h"
#include "lib/core/utf8.h"
#include "lib/paths/path_rules.h"
#include "media/ogg_opus.h"
#include "media/wav.h"

namespace vokt::cloud_upload {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMinBitrate = 6000;
constexpr std::uint32_t kMaxBitrate = 128000;

// The reader's own text is kept behind an UNSUPPORTED prefix, shared by both functions that open
// the WAV to check it.
Error unreadable_wav(const std::string& reader_error) {
  return Error{fmt::format("UNSUPPORTED: ljudfilen är inte en läsbar WAV: {}", reader_error)};
}

Result<std::uint64_t> size_on_disk(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return Error{ec.message()};
  return static_cast<std::uint64_t>(size);
}

// Reads until end of file instead of relying on the size from fstat, which only serves to reserve
// memory up front. A file that grows or shrinks meanwhile, or a failing fstat, therefore still
// gives the bytes that were there to read.
Result<std::vector<std::uint8_t>> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{errno_text(errno)};
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      return Error{errno_text(err)};
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

// The file name without its last extension, or "session".
std::string upload_stem(const fs::path& path) {
  // Only the last extension goes: "take.1.wav" gives "take.1", to which the caller adds ".wav" or
  // ".opus". A name that is not valid UTF-8 would change in utf8_lossy, and then "session" is used
  // instead.
  std::string stem = path.stem().native();
  if (stem.empty() || utf8_lossy(stem) != stem) return "session";
  return stem;
}

// Removes the temporary Opus file on every way out of the Opus branch.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Builds the request and merges the answer into the outcome the caller has already described.
// Every HTTP answer counts as "sent", a 500 included; the caller has to look at status. Only a
// failed exchange becomes an Error.
Result<UploadOutcome> send_file(const UploadArgs& args, const UploadSettings& settings, const std::string& url,
                                std::vector<std::uint8_t> bytes, std::string file_name, std::string mime_type,
                                UploadOutcome outcome) {
  UploadRequest request;
  request.url = url;
  request.token = args.token;
  request.fields = args.fields;
  request.file_bytes = std::move(bytes);
  request.file_name = std::move(file_name);
  request.mime_type = std::move(mime_type);
  request.idempotency_key = args.idempotency_key;
  if (args.request_timeout_secs) {
    // The cap keeps the multiplication within 64 bits: at most 1,000,000,000 units of 1000 ms, or
    // 10^12 ms. With the default unit, 30 becomes 30000 ms. Without a value, request.timeout stays
    // unset.
    std::uint64_t units = std::min<std::uint64_t>(*args.request_timeout_secs, 1'000'000'000ull);
    request.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(units) * settings.second.count());
  }
  request.connect_timeout = settings.connect_timeout;
  auto answer = send_upload_request(request);
  if (!answer) return Error{answer.error()};
  outcome.outcome = "sent";
  outcome.status = answer.value().status;
  outcome.body = std::move(answer.value().body);
  return outcome;
}

}  // namespace

nlohmann::ordered_json upload_outcome_json(const UploadOutcome& o) {
  nlohmann::ordered_json j;
  j["outcome"] = o.outcome;
  j["status"] = o.status;
  j["body"] = o.body;
  j["format"] = o.format;
  j["size_bytes"] = o.size_bytes;
  // JSON has no NaN or infinity, so such a duration is written as null.
  j["duration_secs"] = std::isfinite(o.duration_secs) ? nlohmann::ordered_json(o.duration_secs) : nullptr;
  j["channels"] = o.channels;
  j["opus_bitrate"] = o.opus_bitrate;
  return j;
}

// No key at all is valid and stays absent, but a key that is present must have 1 to 200 characters
// from A-Z, a-z, 0-9 and "-". An empty key is therefore an error, not the same as none.
Result<std::optional<std::string>> validate_idempotency_key(const std::optional<std::string>& key) {
  if (!key) return std::optional<std::string>{};
  bool ok = !key->empty() && key->size() <= 200 && std::all_of(key->begin(), key->end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!ok) return Error{"Ogiltig idempotensnyckel."};
  return key;
}

// Judges the parsed parts, not the raw text, and returns the address rebuilt from those same
// parts, so what was checked is what gets sent. Hosts are compared whole: a longer name that
// merely begins with "localhost" is refused over http.
std::optional<std::string> allowed_server_url(std::string_view text) {
  auto url = parse_whatwg_url(text);
  if (!url || !url->parsed) return std::nullopt;
  bool allowed =
      url->scheme == "https" ||
      (url->scheme == "http" && (url->host == "localhost" || url->host == "127.0.0.1" || url->host == "[::1]"));
  if (!allowed) return std::nullopt;
  // The fragment never goes on the wire.
  return url->href(false);
}

bool is_allowed_server_url(std::string_view url) { return allowed_server_url(url).has_value(); }

// Compares the sample count in the header with what the file size implies, to catch a recording
// whose header was not brought up to date. Take 48 kHz, stereo, 16 bits and a header of 960,000
// samples (10 s): 1,920,044 bytes match it, while 3,840,044 bytes hold 1,920,000 samples and are
// refused as 10 s against 20 s.
Status check_wav_complete(const fs::path& path) {
  auto reader = media::WavReader::open(path);
  if (!reader) return unreadable_wav(reader.error());
  const media::WavFormat wav = reader.value()->wav_format();
  const std::uint64_t header_samples = reader.value()->declared_samples();
  reader.value().reset();
  auto size = size_on_disk(path);
  if (!size) return Error{size.error()};
  // Samples are counted across all channels, so one second of 48 kHz stereo is 96,000. The lower
  // bound of 1 here and on the next line keeps a zero in the header from causing a division by
  // zero.
  std::uint64_t per_second = std::max<std::uint64_t>(std::uint64_t{wav.channels} * wav.sample_rate, 1);
  std::uint64_t bytes_per_sample = std::max<std::uint64_t>(wav.bits_per_sample / 8u, 1);
  // Everything after the first 44 bytes counts as audio, and a shorter file counts as having none.
  // Other chunks are thus included, and the one second of slack below leaves room for them.
  std::uint64_t file_samples = (size.value() > 44 ? size.value() - 44 : 0) / bytes_per_sample;
  if (file_samples > header_samples + per_second) {
    return Error{fmt::format(
        "Inspelningsfilen är ofullständig: huvudet anger {:.0f} s men filen innehåller {:.0f} s, så den kan inte "
        "skickas som den är.",
        static_cast<double>(header_samples) / static_cast<double>(per_second),
        static_cast<double>(file_samples) / static_cast<double>(per_second))};
  }
  return ok_status();
}

// Derives the length from the file size, not from the header's sample count: 1,920,044 bytes at
// 192,000 bytes per second give 10.0 s.
Result<double> wav_duration_secs(const fs::path& path) {
  auto reader = media::WavReader::open(path);
  if (!reader) return unreadable_wav(reader.error());
  const media::WavFormat wav = reader.value()->wav_format();
  reader.value().reset();
  // The integer division makes bit depths under 8 count as 0 bytes, which the next line rejects
  // together with zero channels or a zero rate.
  std::uint64_t byte_rate = std::uint64_t{wav.channels} * wav.sample_rate * (wav.bits_per_sample / 8u);
  if (byte_rate == 0) return Error{"UNSUPPORTED: ogiltigt WAV-huvud"};
  auto size = size_on_disk(path);
  if (!size) return Error{size.error()};
  return static_cast<double>(size.value() > 44 ? size.value() - 44 : 0) / static_cast<double>(byte_rate);
}

// The range is checked before the size, so 5999 is an error even if the WAV would fit. With
// wav_when_fits, a file of exactly max_bytes still goes as WAV. A bitrate of 0 always means WAV,
// whatever the size, and the caller then applies the limit.
Result<std::optional<std::uint32_t>> choose_opus_bitrate(std::uint32_t bitrate, bool wav_when_fits,
                                                         std::uint64_t file_size_bytes, std::uint64_t max_bytes) {
  if (bitrate == 0) return std::optional<std::uint32_t>{};
  if (bitrate < kMinBitrate || bitrate > kMaxBitrate) {
    return Error{fmt::format("Ogiltig bitrate {} (0 eller {}–{}).", bitrate, kMinBitrate, kMaxBitrate)};
  }
  if (wav_when_fits && file_size_bytes <= max_bytes) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>{bitrate};
}

void clean_upload_temp(const fs::path& folder, std::chrono::nanoseconds max_age) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = std::chrono::system_clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    if (entry.extension() != ".opus") continue;
    struct stat info {};
    // lstat looks at the entry itself, so a link is judged by its own age and its target is left
    // alone.
    if (::lstat(entry.c_str(), &info) != 0) continue;
    auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    // A file dated in the future has no meaningful age and is kept.
    if (modified < now && now - modified > max_age) ::unlink(entry.c_str());
  }
}

Result<UploadOutcome> upload_cloud_audio(const Result<fs::path>& data_dir, const UploadArgs& args,
                                         const UploadSettings& settings) {
  // 1-2: the request itself.
  auto key = validate_idempotency_key(args.idempotency_key);
  if (!key) return Error{key.error()};
  auto url = allowed_server_url(args.url);
  if (!url) return Error{"Ogiltig serveradress."};

  // 3-5: the path rule.
  if (has_nul_byte(args.path)) return Error{std::string(kNulInPathText)};
  std::error_code ec;
  // Resolves links and ".." before the folder check, so path_is_within compares real locations.
  // The file must exist for this to succeed.
  fs::path path = fs::canonical(fs::path(args.path), ec);
  if (ec) return Error{fmt::format("Ogiltig sökväg: {}", ec.message())};
  auto folder = vokt::canonical_data_dir(data_dir);
  if (!folder) return Error{folder.error()};
  if (!path_is_within(path, folder.value())) return Error{"Åtkomst nekad: sökvägen ligger utanför appens datakatalog."};

  // 6-8: the file.
  auto complete = check_wav_complete(path);
  if (!complete) return Error{complete.error()};
  auto duration = wav_duration_secs(path);
  if (!duration) return Error{duration.error()};
  auto size = size_on_disk(path);
  if (!size) return Error{size.error()};

  // Starts out describing the WAV; the Opus branch overwrites these fields once the encoder has
  // reported its own numbers.
  UploadOutcome outcome;
  outcome.status = 0;
  outcome.format = "wav";
  outcome.size_bytes = size.value();
  outcome.duration_secs = duration.value();

  // 9: a NaN limit compares false and blocks nothing.
  if (args.max_minutes && *args.max_minutes < duration.value() / 60.0) {
    outcome.outcome = "blocked_duration";
    return outcome;
  }

  const std::string stem = upload_stem(path);
  auto bitrate = choose_opus_bitrate(args.opus_bitrate_per_channel, args.wav_when_fits, size.value(), args.max_bytes);
  if (!bitrate) return Error{bitrate.error()};

  if (!bitrate.value()) {
    auto reader = media::WavReader::open(path);
    // Failing to reopen the file here only leaves the channel count at 0 and does not stop the
    // upload.
    outcome.channels = reader ? reader.value()->wav_format().channels : 0;
    // Needed for a bitrate of 0, where choose_opus_bitrate picks WAV without looking at the size.
    if (size.value() > args.max_bytes) {
      outcome.outcome = "blocked_size";
      return outcome;
    }
    auto bytes = read_whole_file(path);
    if (!bytes) return Error{fmt::format("Kunde inte läsa ljudfilen: {}", bytes.error())};
    return send_file(args, settings, *url, std::move(bytes.value()), stem + ".wav", "audio/wav", outcome);
  }

  const std::uint32_t per_channel = *bitrate.value();
  const fs::path temp_dir = folder.value() / "upload_temp";
  fs::create_directories(temp_dir, ec);
  if (ec) return Error{fmt::format("Kunde inte skapa katalog: {}", ec.message())};
  // Clears leftovers older than 24 hours. The folder is shared between uploads, so the age limit
  // spares the fresh file of another one still running.
  clean_upload_temp(temp_dir, std::chrono::seconds(86400));
  TempName temp = create_exclusive_temp(temp_dir, "upload_", ".opus");
  if (temp.clock_failed) return Error{temp.error};
  if (temp.path.empty()) return Error{fmt::format("Kunde inte skapa Opus-filen: {}", temp.error)};
  RemoveOnExit cleanup{temp.path};

  // Declared outside the try so the result outlives it. Either the encoder call replaces this
  // starting error or the handler returns.
  Result<media::OpusEncodeResult> encoded = Error{""};
  try {
    encoded = media::encode_wav_to_ogg_opus(path, temp.path, per_channel);
  } catch (const std::exception& e) {
    return Error{fmt::format("Kodningen avbröts: {}", e.what())};
  }
  if (!encoded) return Error{encoded.error()};

  outcome.format = "opus";
  outcome.size_bytes = encoded.value().size_bytes;
  outcome.duration_secs = encoded.value().duration_secs;
  outcome.channels = encoded.value().channels;
  outcome.opus_bitrate = per_channel;
  // The size of an Opus file is known only after encoding, so this limit is checked here against
  // the encoded size, not the WAV's.
  if (encoded.value().size_bytes > args.max_bytes) {
    outcome.outcome = "blocked_size";
    return outcome;
  }
  auto bytes = read_whole_file(temp.path);
  if (!bytes) return Error{fmt::format("Kunde inte läsa Opus-filen: {}", bytes.error())};
  return send_file(args, settings, *url, std::move(bytes.value()), stem + ".opus", "audio/ogg", outcome);
}

}  // namespace vokt::cloud_upload
