#pragma once
// Names the calling thread, so that a system monitor (and /proc/<pid>/task/<tid>/comm) can tell
// the program's threads apart. Linux keeps at most 15 bytes of a name; longer ones are cut.

#include <pthread.h>

#include <string>
#include <string_view>

namespace vokt {

inline void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace vokt
