// The tool's heap: jemalloc, told to back it with transparent huge pages. A report's model takes
// hundreds of megabytes at once, and faulting it in a 4 KiB page at a time costs more than
// parsing it. Built into the executable, so that no environment variable is needed.
#include <jemalloc/jemalloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "reading.hpp"

extern "C" {
// jemalloc reads its options from this symbol when it starts.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
const char* malloc_conf = "thp:always,metadata_thp:auto";
}

namespace vessa_cli {

void settle_allocator(char** argv) {
  // jemalloc makes an arena for each new thread as it first allocates, and crashes when the
  // address space has no room left for one. Under an address-space limit the tool starts again
  // with one arena, which jemalloc makes as it starts, so that running short ends in an error.
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  unsigned arenas = 0;
  std::size_t size = sizeof arenas;
  if (mallctl("opt.narenas", &arenas, &size, nullptr, 0) != 0 || arenas <= 1) return;
  const char* given = std::getenv("MALLOC_CONF");
  const std::string conf = given != nullptr && *given != '\0' ? std::string(given) + ",narenas:1"
                                                              : std::string("narenas:1");
  if (::setenv("MALLOC_CONF", conf.c_str(), 1) != 0) return;
  // When the tool cannot be started again, it goes on as it is.
  ::execv("/proc/self/exe", argv);
}

void return_freed_memory() {
  // Every arena's unused dirty pages, which jemalloc would otherwise keep for some seconds.
  static_assert(MALLCTL_ARENAS_ALL == 4096);
  mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}

}  // namespace vessa_cli
