// What the report, calibration database and stored partial readers must make of any bytes at all:
// an error with its place, or a document that the writer writes out and the reader reads back
// equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vessa_test {

// Reads `bytes` as a report file's bytes (compressed ones when they start with the magic number
// of gzip or zstd) on `threads` threads, and again in reads of a few bytes each, which must give
// the same. Empty when the reader did what it must; otherwise what went wrong.
[[nodiscard]] std::string check_report_reading(const std::uint8_t* bytes, std::size_t size,
                                               unsigned threads);

// Reads `bytes` as a calibration database file's bytes, as check_report_reading reads a report's.
[[nodiscard]] std::string check_calibration_reading(const std::uint8_t* bytes, std::size_t size);

// Reads `bytes` as a stored partial calibration: an error with its place, or a partial whose
// stored form is the bytes themselves (when they are not compressed) and reads back equal. Bytes
// that start like a partial are also read with their size and checksum made right, so that the
// checks behind the checksum see damaged content too.
[[nodiscard]] std::string check_partial_reading(const std::uint8_t* bytes, std::size_t size);

// `bytes` of a stored partial with the size in its header and its checksum set to fit them, so
// that a test or fuzzer can reach the checks that follow; unchanged when they are too short to
// hold a header and a checksum.
[[nodiscard]] std::string with_fitting_checksum(std::string bytes);

// Reads `bytes` with both readers (reports on `threads` threads), each checked as above, and as a
// document of either kind, which must be what the reader of its kind reads from the bytes; and as
// a stored partial calibration.
[[nodiscard]] std::string check_document_reading(const std::uint8_t* bytes, std::size_t size,
                                                 unsigned threads);

}  // namespace vessa_test
