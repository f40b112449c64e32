// libFuzzer entry point: one list of reports per input.
#include <cstddef>
#include <cstdint>

#include "fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vessa_fuzz::check_calibration_input(data, size);
}
