// What each fuzz harness does with one input: decode it, run the library and the reference,
// compare, check the invariants, and abort on the first problem so the fuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vessa_fuzz {

// Decodes a report and a query from the bytes and checks one query. Returns 0; aborts on a
// difference from the reference or a broken invariant.
int check_query_input(const std::uint8_t* data, std::size_t size);

// Decodes a list of reports from the bytes and checks one calibration, also with the reports,
// tiles and samples in reverse order, and of the distinct reports through partials. Returns 0;
// aborts on any problem.
int check_calibration_input(const std::uint8_t* data, std::size_t size);

}  // namespace vessa_fuzz
