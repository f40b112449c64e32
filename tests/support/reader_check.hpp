// What the report and calibration database readers must make of any bytes at all: an error with
// its place, or a document that the writer writes out and the reader reads back equal.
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

// Reads `bytes` as a calibration database file's bytes, as check_report_reading reads a report's.
[[nodiscard]] std::string check_calibration_reading(const std::uint8_t* bytes, std::size_t size);

// Reads `bytes` with both readers (reports on `threads` threads), each checked as above, and as a
// document of either kind, which must be what the reader of its kind reads from the bytes.
[[nodiscard]] std::string check_document_reading(const std::uint8_t* bytes, std::size_t size,
                                                 unsigned threads);

}  // namespace vessa_test
