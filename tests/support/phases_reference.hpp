// A reference implementation of the phase analysis, written from the definitions in
// vessa_profile/phases.hpp, and the checks that compare the library with it.
//
// The reference works tile by tile on lists: it finds each tile's sync runs and supersteps by
// index, matches barriers in an ordered map, sums kernels in ordered maps and sorts whole lists
// for medians. It shares no code with the library and only ever runs on small inputs.
#pragma once

#include <string>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/phases.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_test {

// What `vessa_profile::phases(report, filters)` must return.
[[nodiscard]] vessa_profile::PhaseReport reference_phases(
    const vessa_package::ProfileReport& report, const vessa_profile::Query& filters);

// Every field of an analysis as one "path = value" line, doubles in hexadecimal so that lines
// agree exactly when the bits do.
[[nodiscard]] std::vector<std::string> phase_lines(const vessa_profile::PhaseReport& analysis);

// The first line where two analyses differ, as "expected ... actual ...", or the empty text.
[[nodiscard]] std::string first_difference(const vessa_profile::PhaseReport& expected,
                                           const vessa_profile::PhaseReport& actual);

// Whether every tile's samples lie in order without overlapping on the common timeline, the runs
// for which the critical path's cycles and uncovered time add up to the span.
[[nodiscard]] bool samples_in_order(const vessa_package::ProfileReport& report);

// Runs the library and the reference on one case and checks what holds whatever the numbers:
// waits and completions within the sync cycles, a latecomer that waits 0, the tiles' latecomer
// counts adding up to the barriers, and, for reports in order without a phase filter, the critical
// path's cycles plus its uncovered time equal to the span plus its overlap. Returns the first
// problem found, or the empty text.
[[nodiscard]] std::string check_phases(const vessa_package::ProfileReport& report,
                                       const vessa_profile::Query& filters);

}  // namespace vessa_test
