// The floor under the `--mcp` start-up: a program that links SQLite, ICU and libcurl (and
// touches each, so that all three are loaded), reads one line and answers one line.

#include <curl/curl.h>
#include <sqlite3.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
  const bool linked = sqlite3_libversion_number() > 0 && u_isUWhiteSpace(' ') && curl_version_info(CURLVERSION_NOW);
  std::string line;
  if (!std::getline(std::cin, line)) return 1;
  std::printf("{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{\"linked\":%s}}\n", linked ? "true" : "false");
  std::fflush(stdout);
  return 0;
}
