// The tool's heap when it is not jemalloc (sanitizer builds): the C library's.
#include <malloc.h>

#include "reading.hpp"

namespace vessa_cli {

void return_freed_memory() { malloc_trim(0); }

}  // namespace vessa_cli
