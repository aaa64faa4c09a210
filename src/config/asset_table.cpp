/*
 * Answers request paths from a sorted copy of the embedded rows. The constructor sorts once, and
 * both the exact search and the font's prefix search rest on that order through first_at_or_after.
 * A lookup turns the request path into candidate row paths and returns an Asset that only views
 * the stored bytes; decompress then expands them and checks the result against the recorded size.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace vokt::config {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress(const Asset& asset) {
  // One byte more than expected, so that a longer stream is noticed rather than cut.
  std::vector<std::uint8_t> out(asset.served_size + 1);
  std::size_t size = out.size();
  // On entry size is the room in the buffer, afterwards the bytes written. With a served size of
  // 100 the room is 101: a stream of 101 bytes decodes but fails the size comparison, and a longer
  // one does not fit, so decoding reports no success.
  if (BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.served_size)
    return std::nullopt;
  out.resize(size);
  return out;
}

AssetTable::AssetTable(std::span<const EmbeddedFile> files, std::span<const ScriptDigest> digests)
    : files_(files.begin(), files.end()), digests_(digests.begin(), digests.end()) {
  // The string_view makes this a comparison of text; two const char* values would be ordered by
  // address.
  std::sort(files_.begin(), files_.end(),
            [](const EmbeddedFile& a, const EmbeddedFile& b) { return std::string_view(a.path) < b.path; });
}

std::vector<EmbeddedFile>::const_iterator AssetTable::first_at_or_after(std::string_view path) const {
  return std::lower_bound(files_.begin(), files_.end(), path,
                          [](const EmbeddedFile& f, std::string_view p) { return std::string_view(f.path) < p; });
}

std::optional<Asset> AssetTable::find(std::string_view path) const {
  auto it = first_at_or_after(path);
  if (it == files_.end() || std::string_view(it->path) != path) return std::nullopt;
  return Asset{it->path, it->mime_type, {it->data, it->stored_size}, it->served_size};
}

std::optional<Asset> AssetTable::lookup(std::string_view request_path) const {
  // One trailing "/" goes first, then the escapes are decoded (an escaped "/" stays).
  if (request_path.size() > 1 && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  std::string html = path;
  html.append(".html");
  // For "/" the base is empty, which gives "/index.html" and not "//index.html". For "/docs" the
  // candidates are "/docs", "/docs.html" and "/docs/index.html", in that order.
  std::string index = path == "/" ? std::string() : path;
  index.append("/index.html");
  for (const std::string* candidate : {&path, &html, &index}) {
    if (auto asset = find(*candidate)) return asset;
  }
  return find("/index.html");
}

std::vector<std::string_view> AssetTable::script_digests(std::string_view path) const {
  std::vector<std::string_view> list;
  for (const ScriptDigest& d : digests_) {
    if (path == d.path) list.emplace_back(d.digest);
  }
  return list;
}

std::string AssetTable::preload_links(std::string_view path) const {
  constexpr std::string_view kTextFace = "/assets/geist-sans-latin-400-normal-";
  constexpr std::string_view kWoff2 = ".woff2";
  if (path != "/index.html") return {};
  // Rows with a common prefix are neighbours in the sorted list, so the scan can stop at the first
  // row without it.
  for (auto it = first_at_or_after(kTextFace); it != files_.end() && std::string_view(it->path).starts_with(kTextFace);
       ++it) {
    const std::string_view font = it->path;
    // The stylesheet's font requests are CORS requests: the preload is one too, or it is not used.
    if (font.ends_with(kWoff2))
      return "<" + std::string(font) + ">; rel=preload; as=font; type=\"font/woff2\"; crossorigin";
  }
  return {};
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: a final "%4" is copied as it stands. "%41" gives 4 *
    // 16 + 1 = 65, the letter "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Passes the two digits; the loop steps over the "%". Decoded output is not read again, so
        // "%2541" ends as "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace vokt::config
