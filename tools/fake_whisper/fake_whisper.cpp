// fake_whisper_cli: a stand-in for the recogniser.
//
// It records what it was given (arguments, working folder, environment, open descriptors)
// as JSON, then follows a script, one command per line:
//
//   out TEXT        TEXT and a line feed on standard output
//   err TEXT        the same on standard error
//   rawout TEXT     TEXT without a line feed on standard output
//   rawerr TEXT     the same on standard error
//   errfill N C     N bytes of the character C on standard error
//   sleep MS        pause
//   hang            wait forever (until killed)
//   close-out       close standard output
//   close-err       close standard error
//   touch PATH      create the file PATH (tells a test how far the script got)
//   wait-file PATH  wait until PATH exists
//   signal N        kill itself with signal N
//   exit N          end with code N (the end of the script is "exit 0")
//
// TEXT takes the escapes \n \r \t \\ and \xHH (any byte).
//
// The script is the file named by FAKE_WHISPER_SCRIPT, else the file beside the input audio
// named "<audio>.script" (the argument after -f). The record goes to FAKE_WHISPER_RECORD,
// else "<audio>.record"; it is written before the script starts.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      case 'x':
        if (i + 2 < text.size()) {
          out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        }
        break;
      default: out.push_back('\\'); out.push_back(c);
    }
  }
  return out;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string link_target(const std::string& path) {
  char buffer[4096];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

nlohmann::json open_descriptors() {
  nlohmann::json fds = nlohmann::json::object();
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd == own) continue;
    fds[entry->d_name] = link_target(std::string("/proc/self/fd/") + entry->d_name);
  }
  ::closedir(dir);
  return fds;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string audio;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-f") audio = args[i + 1];
  }
  const char* script_env = std::getenv("FAKE_WHISPER_SCRIPT");
  const char* record_env = std::getenv("FAKE_WHISPER_RECORD");
  std::string script_path = script_env ? script_env : audio + ".script";
  std::string record_path = record_env ? record_env : audio + ".record";

  {
    nlohmann::json record;
    record["argv0"] = argc > 0 ? argv[0] : "";
    record["args"] = args;
    char cwd[4096];
    record["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    record["env"] = env;
    record["fds"] = open_descriptors();
    record["pid"] = ::getpid();
    record["audio_exists"] = !audio.empty() && file_exists(audio);
    std::string tmp = record_path + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary);
      out << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    std::rename(tmp.c_str(), record_path.c_str());
  }

  std::ifstream script(script_path, std::ios::binary);
  std::string line;
  while (std::getline(script, line)) {
    std::string command = line.substr(0, line.find(' '));
    std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : std::string();
    if (command == "out") {
      write_all(1, unescape(rest) + "\n");
    } else if (command == "err") {
      write_all(2, unescape(rest) + "\n");
    } else if (command == "rawout") {
      write_all(1, unescape(rest));
    } else if (command == "rawerr") {
      write_all(2, unescape(rest));
    } else if (command == "errfill") {
      std::istringstream in(rest);
      std::size_t count = 0;
      char c = 'x';
      in >> count >> c;
      write_all(2, std::string(count, c));
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(rest)));
    } else if (command == "hang") {
      for (;;) ::pause();
    } else if (command == "close-out") {
      ::close(1);
    } else if (command == "close-err") {
      ::close(2);
    } else if (command == "touch") {
      std::ofstream(rest).put('\n');
    } else if (command == "wait-file") {
      while (!file_exists(rest)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (command == "signal") {
      int sig = std::stoi(rest);
      struct rlimit no_core {
        0, 0
      };
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::signal(sig, SIG_DFL);
      ::raise(sig);
    } else if (command == "exit") {
      return std::stoi(rest);
    }
  }
  return 0;
}
