#pragma once
// The embedded web assets: every file of the interface's build, brotli-compressed into the
// program, looked up by request path and decompressed on request. Nothing is read from disk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vokt::config {

// One embedded file, as the build put it into the program.
struct EmbeddedFile {
  const char* path;           // below the page root, beginning with "/"
  const char* mime_type;      // without parameters
  const unsigned char* data;  // raw brotli stream
  std::size_t stored_size;
  std::size_t served_size;  // bytes after decompression
};

// A script digest in its policy source form ('sha256-...'), bound to one page.
struct ScriptDigest {
  const char* path;
  const char* digest;
};

struct Asset {
  std::string_view path;       // the row that answered
  std::string_view mime_type;  // without parameters
  std::span<const std::uint8_t> stored;
  std::size_t served_size = 0;
};

// The served bytes of a row; nothing when the stored stream is damaged or has another length.
std::optional<std::vector<std::uint8_t>> decompress(const Asset& asset);

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedFile> files, std::span<const ScriptDigest> digests = {});

  // Exact row, or nothing.
  std::optional<Asset> find(std::string_view path) const;

  // What the application's origin answers for a request path: drops one trailing "/",
  // decodes percent escapes, then tries the path, the path + ".html", the path +
  // "/index.html" and finally "/index.html". Nothing only when the table has no start page.
  std::optional<Asset> lookup(std::string_view request_path) const;

  // The digests of the scripts the shell puts into the page at `path` (a row's own path).
  std::vector<std::string_view> script_digests(std::string_view path) const;

  // The "Link" header value that has the web view fetch, while it reads the start page, the
  // font its first screen is set in (the default text face, WOFF2); empty for other paths or
  // when the table has no such face. Before that font has arrived the first paint waits on a
  // search through the system's fallback faces, one for each size and weight on the screen.
  std::string preload_links(std::string_view path) const;

  std::size_t size() const { return files_.size(); }
  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  // The first row whose path is not before `path`.
  std::vector<EmbeddedFile>::const_iterator first_at_or_after(std::string_view path) const;

  std::vector<EmbeddedFile> files_;  // sorted by path
  std::vector<ScriptDigest> digests_;
};

// Percent escapes decoded; a malformed escape is kept as it is.
std::string percent_decode(std::string_view text);

// The embedded files and script digests of this build (generated at build time).
std::span<const EmbeddedFile> embedded_files();
std::span<const ScriptDigest> embedded_script_digests();

}  // namespace vokt::config
