#pragma once
// Release archives made by the tests: ustar entries (files, folders, or any other type the
// test wants refused), with the names written as given.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vokt::test {

struct TarEntry {
  std::string name;
  std::string data;
  unsigned mode = 0644;
  char type = '0';  // '0' file, '5' folder, '2' link, ...
  std::string link;
};

inline std::string tar_archive(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    char header[512] = {};
    std::strncpy(header, entry.name.c_str(), 100);
    std::snprintf(header + 100, 8, "%07o", entry.mode);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    std::snprintf(header + 124, 12, "%011zo", entry.data.size());
    std::snprintf(header + 136, 12, "%011o", 0);
    std::memset(header + 148, ' ', 8);
    header[156] = entry.type;
    std::strncpy(header + 157, entry.link.c_str(), 100);
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(header + 148, 8, "%06o", sum);
    out.append(header, sizeof header);
    out += entry.data;
    out.append((512 - entry.data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

}  // namespace vokt::test
