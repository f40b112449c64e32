// What the report reader must make of any bytes at all: an error with its place, or a report
// that the writer writes out and the reader reads back equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vessa_test {

// Reads `bytes` as a report file's bytes (compressed ones when they start with the magic number
// of gzip or zstd) on `threads` threads. Empty when the reader did what it must;
// otherwise what went wrong.
[[nodiscard]] std::string check_report_reading(const std::uint8_t* bytes, std::size_t size,
                                               unsigned threads);

}  // namespace vessa_test
