// libFuzzer entry point: one report and one query per input.
#include <cstddef>
#include <cstdint>

#include "fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vessa_fuzz::check_query_input(data, size);
}
