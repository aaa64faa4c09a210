// The meeting side (right channel) of a session WAV as a temporary mono file for speaker
// separation, and its removal.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "cloud_upload/cloud_upload.h"
#include "cloud_upload/data_dir_rule.h"
#include "lib/core/fd_io.h"
#include "lib/core/nul_in_path.h"
#include "lib/logging/log_line.h"
#include "lib/paths/path_rules.h"
#include "media/wav.h"

namespace vokt::cloud_upload {

namespace fs = std::filesystem;

// Streams the file block by block, so memory use does not grow with the recording. An error midway
// leaves a partial output behind; extract_meeting_channel removes it when this returns an error.
Status split_session_wav_to_mono(const fs::path& input, const fs::path& output) {
  auto opened = media::WavReader::open(input);
  if (!opened) return Error{fmt::format("Kunde inte öppna sessions-WAV: {}", opened.error())};
  media::WavReader& reader = *opened.value();
  const media::WavFormat wav = reader.wav_format();
  // Picking every second 16-bit value as the right channel only holds for this layout, so anything
  // else is refused before the output is created.
  if (wav.channels != 2 || wav.bits_per_sample != 16 || wav.format != media::SampleFormat::Int) {
    return Error{fmt::format("Oväntat WAV-format (förväntade stereo 16-bit int): channels={}, bits={}, format={}",
                             wav.channels, wav.bits_per_sample,
                             wav.format == media::SampleFormat::Int ? "Int" : "Float")};
  }
  // Keeps the input's sample rate, so positions in the mono file match those in the session. When
  // extract_meeting_channel calls this, the output already exists as an empty file.
  auto created =
      media::WavFileWriter::create(output, 1, {.sample_rate = wav.sample_rate, .create = media::WavCreate::Replace});
  if (!created) return Error{fmt::format("Kunde inte skapa mono-WAV: {}", created.error())};
  media::WavFileWriter& writer = created.value();

  std::vector<std::int16_t> in(8192);
  // A full read of 8192 samples yields 4096 right ones, and so does a read of 8191 that starts on
  // the right; the buffer holds 4097.
  std::vector<std::int16_t> out(in.size() / 2 + 1);
  // Lives outside the read loop because a read may end between left and right. After a read of
  // three samples (left, right, left) the next one starts on the right.
  bool odd = false;  // position of the next sample: false = left (even), true = right (odd)
  for (;;) {
    auto got = reader.read_i16(in.data(), in.size());
    if (!got) return Error{fmt::format("Fel vid läsning av sampel: {}", got.error())};
    if (got.value() == 0) break;
    std::size_t m = 0;
    for (std::size_t i = 0; i < got.value(); ++i) {
      if (odd) out[m++] = in[i];
      odd = !odd;
    }
    auto st = writer.write_samples(std::span<const std::int16_t>(out.data(), m));
    if (!st) return Error{fmt::format("Fel vid skrivning av sampel: {}", st.error())};
  }
  auto st = writer.finalize(false);
  if (!st) return Error{fmt::format("Kunde inte finalisera mono-WAV: {}", st.error())};
  return ok_status();
}

// The returned file stays on disk after the call. It lasts until delete_diarize_temp removes it or
// the next extraction clears the folder, so a caller must be done with one result before asking
// for another.
Result<std::string> extract_meeting_channel(const Result<fs::path>& data_dir, std::string_view path) {
  auto input = vokt::ensure_in_data_dir(data_dir, path);
  if (!input) return Error{input.error()};
  auto folder = vokt::canonical_data_dir(data_dir);
  if (!folder) return Error{folder.error()};

  const fs::path temp_dir = folder.value() / "diarize_temp";
  std::error_code ec;
  fs::create_directories(temp_dir, ec);
  if (ec) return Error{fmt::format("Kunde inte skapa diarize_temp: {}", ec.message())};

  // The folder holds only the latest extraction.
  fs::directory_iterator it(temp_dir, ec);
  // A folder that cannot be listed only skips the clearing; the extraction still goes ahead.
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().extension() == ".wav") ::unlink(it->path().c_str());
    }
  }

  // Comes after the clearing, which would otherwise delete the new file as well.
  TempName temp = create_exclusive_temp(temp_dir, "meeting_", ".wav");
  if (temp.clock_failed) return Error{temp.error};
  if (temp.path.empty()) return Error{fmt::format("Kunde inte skapa mono-WAV: {}", temp.error)};

  Status split = ok_status();
  try {
    split = split_session_wav_to_mono(input.value(), temp.path);
  } catch (const std::exception& e) {
    return Error{fmt::format("Kanalextraktion avbröts: {}", e.what())};
  }
  if (!split) {
    ::unlink(temp.path.c_str());
    return Error{split.error()};
  }
  return path_text(temp.path);
}

namespace {

// `path` with its folder made canonical and its last name kept: a link there is the link itself,
// never its target. A path without a last name (".", "..") is made canonical whole.
std::optional<fs::path> entry_of(const fs::path& path) {
  std::error_code ec;
  const fs::path name = path.filename();
  // These names do not stand for an entry of their own, so there is no last name to keep.
  if (name.empty() || name == "." || name == "..") {
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
  }
  fs::path folder = path.parent_path();
  // A bare file name has an empty parent, which canonical cannot resolve; "." makes it relative to
  // the working directory.
  if (folder.empty()) folder = ".";
  fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  struct stat info {};
  const fs::path entry = canonical_folder / name;
  // lstat also finds a link whose target is missing, so a dangling link can still be removed.
  if (::lstat(entry.c_str(), &info) != 0) return std::nullopt;
  return entry;
}

}  // namespace

// Resolves the folder part before comparing it with diarize_temp, so ".." or a linked folder
// cannot lead the removal elsewhere. Only a NUL byte, an unusable data folder or a path outside
// diarize_temp gives an error.
Status delete_diarize_temp(const Result<fs::path>& data_dir, std::string_view path) {
  if (has_nul_byte(path)) return Error{std::string(kNulInPathText)};
  auto folder = vokt::canonical_data_dir(data_dir);
  if (!folder) return Error{folder.error()};
  const fs::path allowed = folder.value() / "diarize_temp";
  const std::optional<fs::path> entry = entry_of(fs::path(std::string(path)));
  if (!entry) return ok_status();  // already gone
  if (!path_is_within(*entry, allowed)) return Error{"Åtkomst nekad: sökvägen ligger utanför diarize_temp."};
  // A link in the folder is removed itself; its target stays.
  if (::unlink(entry->c_str()) != 0) {
    int err = errno;
    // ENOENT means the file vanished after the lookup, which is the wanted result. Other failures
    // are logged, and the caller still gets success.
    if (err != ENOENT) {
      log_line(fmt::format("Warning: kunde inte radera diarize-temp {}: {}", path_text(*entry), errno_text(err)),
               LogStream::Stderr);
    }
  }
  return ok_status();
}

}  // namespace vokt::cloud_upload
