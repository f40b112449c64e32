// Small, corner-heavy random reports, report lists and queries for the differential tests, the
// fuzzers and the thread test.
//
// Every random choice goes through a `Source`, which either runs a seeded PRNG or reads the
// choices from a byte string (a fuzzer's input). The same generator therefore serves both: a
// seed gives the same case on every machine and compiler, and a byte string decodes into a case
// of the same shape. A byte source that runs dry yields 0 for every further choice, and 0 always
// picks the smallest or plainest option (no tiles, no filter, absent limits), so every byte
// string decodes into a finite, valid case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_test {

// Where the generator's choices come from: a splitmix64 stream or a byte string.
struct Source {
  // Reads choices from `bytes` when set; otherwise draws them from `state`.
  bool from_bytes = false;
  // The splitmix64 state.
  std::uint64_t state = 0;
  // The input being decoded and how much of it has been read.
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
  // When set, every choice drawn from the PRNG is also appended to `recorded` in the byte form
  // that decoding reads back, so the recorded bytes decode into the very same case.
  bool recording = false;
  std::vector<std::uint8_t> recorded;
};

// A source that draws from the PRNG seeded with `seed`.
[[nodiscard]] Source seeded_source(std::uint64_t seed, bool recording = false);

// A source that reads its choices from `bytes`, which must outlive it.
[[nodiscard]] Source byte_source(std::span<const std::uint8_t> bytes);

// A value in [0, bound); 0 when `bound` is 0 or 1. Reads 1, 2, 4 or 8 bytes in byte mode,
// as few as `bound` needs.
[[nodiscard]] std::uint64_t pick(Source& source, std::uint64_t bound);

// A whole random 32-bit or 64-bit value.
[[nodiscard]] std::uint32_t pick_u32(Source& source);
[[nodiscard]] std::uint64_t pick_u64(Source& source);

// A report of at most a few tiles and samples whose readings, texts and metadata lean towards
// the corners: counter wraps, tiles 2^31 apart, zero and near-2^32 lengths, empty and
// look-alike kernels, repeated and case-varied metadata names, odd invocation texts.
[[nodiscard]] vessa_package::ProfileReport random_report(Source& source);
[[nodiscard]] vessa_package::ProfileReport random_report(std::uint64_t seed);

// A report like random_report's in which synchronization is common and mostly shares a few
// (phase, epoch) pairs across tiles, so that barriers meet on several tiles, sync runs of several
// samples, repeated and interleaved barriers and tiles without syncs all occur; in about half the
// reports every tile's samples follow one another in order, as a profiled run's do.
[[nodiscard]] vessa_package::ProfileReport random_phase_report(Source& source);
[[nodiscard]] vessa_package::ProfileReport random_phase_report(std::uint64_t seed);

// A query over `report`: any grouping and order, each filter alone or combined, texts and
// instants taken from the report (interval edges on the timeline that `placement` gives
// included) or from the corner pools.
[[nodiscard]] vessa_profile::Query random_query(
    Source& source, const vessa_package::ProfileReport& report,
    vessa_profile::Placement placement = vessa_profile::Placement::CounterPeriod);
[[nodiscard]] vessa_profile::Query random_query(std::uint64_t seed,
                                                const vessa_package::ProfileReport& report);

// A list of 0 to a few reports for calibration, mostly sharing one clock and some kernels.
[[nodiscard]] std::vector<vessa_package::ProfileReport> random_report_list(Source& source);
[[nodiscard]] std::vector<vessa_package::ProfileReport> random_report_list(std::uint64_t seed);

// One report with one query over it.
struct QueryCase {
  vessa_package::ProfileReport report;
  vessa_profile::Query query;
};

// The case that `seed` gives: random_report, then random_query over it, from one stream.
[[nodiscard]] QueryCase random_query_case(Source& source);
[[nodiscard]] QueryCase random_query_case(std::uint64_t seed);

// A report of one to three tiles, most of them running longer than one counter period (samples
// of up to 2^32 - 1 cycles back to back, totalling more than 2^32), with gaps of 2^31 cycles
// and starts before the previous one now and then, and a query aimed at the execution-order
// timeline.
[[nodiscard]] QueryCase long_run_case(std::uint64_t seed);

// Fuzzer input decoding: the case or report list that a byte string stands for.
[[nodiscard]] QueryCase decode_query_case(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::vector<vessa_package::ProfileReport> decode_report_list(
    std::span<const std::uint8_t> bytes);

// The reports with their order, the order of each one's tiles and of each tile's samples
// shuffled by `seed`. Sample contents are untouched.
[[nodiscard]] std::vector<vessa_package::ProfileReport> shuffled(
    std::vector<vessa_package::ProfileReport> reports, std::uint64_t seed);

// C++-like source text of a value, with every byte outside printable ASCII escaped, so that a
// failing case can be pasted into a test.
[[nodiscard]] std::string describe(const vessa_package::ProfileReport& report);
[[nodiscard]] std::string describe(const vessa_profile::Query& query);
[[nodiscard]] std::string describe(std::span<const vessa_package::ProfileReport> reports);

}  // namespace vessa_test
