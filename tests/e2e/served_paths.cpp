// Test build only: every request that the page makes of the program's own origin, from the page
// and from its workers alike, is written as a line to the file that VOKT_TEST_SERVED_LOG names,
// so that a test can count how often a file was fetched. The shell reads each request's
// address once, through this function; the definition here stands in front of the web
// engine's own, which it calls.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" const gchar* webkit_uri_scheme_request_get_uri(WebKitURISchemeRequest* request) {
  using Real = const gchar* (*)(WebKitURISchemeRequest*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "webkit_uri_scheme_request_get_uri"));
  static const int log = [] {
    const char* path = std::getenv("VOKT_TEST_SERVED_LOG");
    return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  }();
  const gchar* uri = real(request);
  if (log >= 0 && uri) {
    std::string line(uri);
    line.push_back('\n');
    // One write per line, so that lines from two requests never interleave.
    [[maybe_unused]] ssize_t written = ::write(log, line.data(), line.size());
  }
  return uri;
}
