/*
 * Finds a content type by comparing the end of a path with a fixed list, and turns a content type
 * into a header value, with a charset for the textual ones.
 */
#include "config/content_types.h"

#include <array>
#include <utility>

namespace vokt::config {

std::string_view mime_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
      {".html", "text/html"},  {".htm", "text/html"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},    {".json", "application/json"}, {".map", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},   {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".webp", "image/webp"}, {".ico", "image/x-icon"},      {".woff2", "font/woff2"},     {".woff", "font/woff"},
      {".ttf", "font/ttf"},    {".wasm", "application/wasm"}, {".txt", "text/plain"},       {".xml", "application/xml"},
  }};
  // Case counts: "a.JS" gets the default type. The order of the rows does not matter, because no
  // extension here is the ending of another (".woff2" does not end in ".woff").
  for (const auto& [extension, type] : types) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::string content_type_header(std::string_view mime_type) {
  std::string value(mime_type);
  // JSON, XML and SVG are text as well, though their types do not begin with "text/".
  const bool textual = mime_type.starts_with("text/") || mime_type == "application/json" ||
                       mime_type == "application/xml" || mime_type == "image/svg+xml";
  if (textual) value += "; charset=utf-8";
  return value;
}

}  // namespace vokt::config
