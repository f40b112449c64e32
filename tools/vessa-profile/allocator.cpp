// The tool's heap: jemalloc, told to back it with transparent huge pages. A report's model takes
// hundreds of megabytes at once, and faulting it in a 4 KiB page at a time costs more than
// parsing it. Built into the executable, so that no environment variable is needed.
extern "C" {
// jemalloc reads its options from this symbol when it starts.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
const char* malloc_conf = "thp:always,metadata_thp:auto";
}
