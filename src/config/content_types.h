#pragma once
// Content types of the embedded files, by file extension.

#include <string>
#include <string_view>

namespace vokt::config {

// The content type of a file name by its extension ("application/octet-stream" when unknown).
std::string_view mime_type_for_path(std::string_view path);

// The Content-Type value to send: text types get "; charset=utf-8".
std::string content_type_header(std::string_view mime_type);

}  // namespace vokt::config
