// The tool's heap: jemalloc, told to back it with transparent huge pages. A report's model takes
// hundreds of megabytes at once, and faulting it in a 4 KiB page at a time costs more than
// parsing it. Built into the executable, so that no environment variable is needed.
#include <jemalloc/jemalloc.h>

#include "reading.hpp"

extern "C" {
// jemalloc reads its options from this symbol when it starts.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
const char* malloc_conf = "thp:always,metadata_thp:auto";
}

namespace vessa_cli {

void return_freed_memory() {
  // Every arena's unused dirty pages, which jemalloc would otherwise keep for some seconds.
  static_assert(MALLCTL_ARENAS_ALL == 4096);
  mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}

}  // namespace vessa_cli
