#pragma once
// The built-in application context: everything the shell needs before it opens the window.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vokt::config {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;   // logical pixels
  int height = 0;  // logical pixels
  std::string url;  // page below the application's origin, e.g. "index.html"
  bool resizable = true;
  bool decorations = true;
};

// One embedded file, as the build put it into the program.
struct EmbeddedFile {
  const char* path;  // below the page root, beginning with "/"
  const unsigned char* data;
  std::size_t size;
};

struct Asset {
  std::string_view path;       // the row that answered
  std::string_view mime_type;  // without parameters
  std::span<const std::uint8_t> bytes;
};

// The embedded web assets, looked up by request path.
class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedFile> files);

  // Exact row, or nothing.
  std::optional<Asset> find(std::string_view path) const;

  // What the application's origin answers for a request path: drops one trailing "/",
  // decodes percent escapes, then tries the path, the path + ".html", the path +
  // "/index.html" and finally "/index.html". Nothing only when the table has no start page.
  std::optional<Asset> lookup(std::string_view request_path) const;

  std::size_t size() const { return files_.size(); }
  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  std::vector<EmbeddedFile> files_;  // sorted by path
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string content_security_policy;
  const AssetTable* assets = nullptr;  // lives for the whole process
};

// Built once per windowed run, on the start-up thread with the large stack.
AppContext generate_app_context();

// The page's content security policy, one text.
std::string content_security_policy();

// The content type of a file name by its extension ("application/octet-stream" when unknown).
std::string_view mime_type_for_path(std::string_view path);

// The Content-Type value to send: text types get "; charset=utf-8".
std::string content_type_header(std::string_view mime_type);

// Percent escapes decoded; a malformed escape is kept as it is.
std::string percent_decode(std::string_view text);

// The embedded files of this build (generated from the asset folder at build time).
std::span<const EmbeddedFile> embedded_files();

}  // namespace vokt::config
