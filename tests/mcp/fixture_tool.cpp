// Builds a meeting library for the client test: `vokt_mcp_fixture DB_PATH < statements.sql`.
// `vokt_mcp_fixture --hold DB_PATH` instead holds the library as a writer does (an exclusive
// lock): it says "held" on standard output once it has the lock and lets go when its standard
// input ends.

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

namespace {

int run(const char* path, const std::string& sql, bool hold) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 1;
  }
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (rc == SQLITE_OK && hold) {
    std::printf("held\n");
    std::fflush(stdout);
    while (std::cin.get() != std::char_traits<char>::eof()) {
    }
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, &error);
  }
  if (rc != SQLITE_OK) std::fprintf(stderr, "%s\n", error ? error : "?");
  sqlite3_free(error);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) return run(argv[2], "BEGIN EXCLUSIVE", true);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DB_PATH < statements.sql | %s --hold DB_PATH\n", argv[0], argv[0]);
    return 2;
  }
  return run(argv[1], std::string(std::istreambuf_iterator<char>(std::cin), {}), false);
}
