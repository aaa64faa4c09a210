// The windowed program as start-up assembles it (context thread, shell, set-up hook with file
// logging), with a small command handler; writes the monotonic time of the page's load event
// to the file named by VOKT_BENCH_REPORT.

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "app/app.h"
#include "lib/logging/file_logging.h"

namespace {

void greet(vokt::AppHandle&, std::string_view command, std::string_view, vokt::ReplyFn reply) {
  if (command == "greet") {
    reply(vokt::CommandReply::value("\"Hej!\""));
  } else {
    reply(vokt::CommandReply::error("Command " + std::string(command) + " not found"));
  }
}

}  // namespace

int main(int, char** argv) {
  vokt::shell::Builder builder = vokt::assemble_shell(&greet);
  builder.on_page_load([](vokt::shell::Shell&) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (const char* path = std::getenv("VOKT_BENCH_REPORT")) {
      std::ofstream(path, std::ios::app) << (static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec) << "\n";
    }
  });
  auto app = builder.build(vokt::build_context_on_large_stack(), argv[0]);
  if (!app) vokt::fatal_exit("error while running application: " + app.error());
  return app.value()->run(&vokt::handle_run_event);
}
