// The tool's heap when it is not jemalloc (sanitizer builds): the C library's, or the sanitizer's
// own allocator, which takes the C library's place and keeps its own free lists.
#include <malloc.h>

#include "reading.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESSA_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESSA_SANITIZER_HEAP 1
#endif
#endif

namespace vessa_cli {

// The C library's heap and the sanitizers' fail an allocation cleanly under any limit.
void settle_allocator(char** /*argv*/) {}

#ifdef VESSA_SANITIZER_HEAP
// The C library's trim would walk an arena that the sanitizer's allocator never filled.
void return_freed_memory() {}
#else
void return_freed_memory() { malloc_trim(0); }
#endif

}  // namespace vessa_cli
