// libFuzzer entry point: arbitrary bytes into the report and calibration database readers, plain
// or compressed, directly and through the reading that tells the two kinds apart.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "reader_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both ways of parsing tiles: on the caller's thread, and on a pool.
  const unsigned threads = 1 + static_cast<unsigned>(size % 2);
  if (!vessa_test::check_document_reading(data, size, threads).empty()) std::abort();
  return 0;
}
