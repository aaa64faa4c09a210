/*
 * Builds EmbeddedFile rows from pairs of path and plain content, so that table tests can run on
 * small sites of their own. The class owns the paths and the compressed bytes, and its rows point
 * into them, so it must outlive any use of the rows.
 */
#pragma once
// Small embedded-file rows made at test time, compressed as the build tool compresses them.

#include <brotli/encode.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.h"
#include "config/content_types.h"

namespace vokt::config {

class FixtureTable {
 public:
  void add(std::string path, std::string_view content) {
    std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    // On entry size is the room in packed, and on return it is the compressed length, which the
    // resize below needs.
    std::size_t size = packed.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                          reinterpret_cast<const std::uint8_t*>(content.data()), &size, packed.data());
    packed.resize(size);
    paths_.push_back(std::move(path));
    stored_.push_back(std::move(packed));
    rows_.push_back(EmbeddedFile{paths_.back().c_str(), mime_type_for_path(paths_.back()).data(), stored_.back().data(),
                                 stored_.back().size(), content.size()});
  }
  std::span<const EmbeddedFile> rows() const { return {rows_.data(), rows_.size()}; }

 private:
  // A deque leaves its elements in place on push_back, so pointers already stored in rows_ stay
  // valid; a vector could move them when it grows.
  std::deque<std::string> paths_;
  std::deque<std::vector<std::uint8_t>> stored_;
  std::vector<EmbeddedFile> rows_;
};

inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace vokt::config
