/*
 * Checks how profile reports become a calibration database: which samples qualify, how a sample's
 * cycles are divided by its invocation count, how kernel and metadata form a key, and how the
 * cycles of one key are reduced to minimum, median, 95th percentile and maximum. The tests build
 * reports by hand and pass them to calibrate_profiles, through the calibrate helper where success
 * is required. The pool test instead splits reports over several pools, merges them in different
 * orders and expects the database that one call gives.
 */
#include "vessa_profile/calibration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "calibration_fixture.hpp"
#include "calibration_pool.hpp"

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileMetadata;
using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;
using vessa_profile::CalibrationDatabase;
using vessa_profile::CalibrationError;
using vessa_profile::CalibrationKey;

using vessa_calibration_test::compute;

// A failed calibration is recorded as a test failure and yields an empty database, so tests that
// index into the measurements assert their number first. The labels are fixed, which lets whole
// databases be compared.
CalibrationDatabase calibrate(const std::vector<ProfileReport>& reports) {
  return vessa_calibration_test::database_of(
      vessa_profile::calibrate_profiles(reports, "target", "build"));
}

TEST(Calibration, FailuresComeFirstAndInOrder) {
  // Success maps to the text "none", so accepted inputs can be checked in the same way as refused
  // ones.
  const auto error_of = [](const std::vector<ProfileReport>& reports) {
    const auto result = vessa_profile::calibrate_profiles(reports, "t", "b");
    const auto* error = std::get_if<CalibrationError>(&result);
    return error == nullptr ? std::string("none") : std::string(vessa_profile::message(*error));
  };
  EXPECT_EQ(error_of({}), "at least one profile is required");
  EXPECT_EQ(error_of({{1000000000, {}}, {1500000000, {}}}), "profile clock frequencies differ");
  // Only a difference between clocks is an error: equal clocks of 0 pass, even in reports without
  // tiles.
  EXPECT_EQ(error_of({{0, {}}, {0, {}}}), "none");

  // Reports without a qualifying sample give a labelled, empty database.
  const std::vector<ProfileReport> reports{{7, {{0, {compute("", 0, 10), [] {
                                                       // This sample has a named kernel, so its kind alone
                                                       // excludes it; the one before it is a compute sample
                                                       // excluded by its empty kernel name.
                                                       auto exchange = compute("gemm", 0, 10);
                                                       exchange.step.kind =
                                                           ProfileStepKind::Exchange;
                                                       return exchange;
                                                     }()}}}}};
  const auto result = vessa_profile::calibrate_profiles(reports, "vessa21", "");
  EXPECT_EQ(std::get<CalibrationDatabase>(result), (CalibrationDatabase{1, "vessa21", "", 7, {}}));
}

TEST(Calibration, InvocationCounts) {
  const struct {
    const char* name;
    std::vector<ProfileMetadata> metadata;
    std::uint32_t cycles;
    // Cycles per invocation, rounded up: 41 over 2 gives 21, and 3 over 4 gives 1. Text that is
    // not a count from 1 to 4294967295 leaves the cycles undivided. The largest case rules out
    // rounding by adding the divisor less one in 32 bits, since that sum would wrap and give 0.
    std::uint32_t expected;
  } cases[] = {
      {"none", {}, 41, 41},
      {"two rounds up", {{"invocations", "2"}}, 41, 21},
      {"small cycles", {{"invocations", "4"}}, 3, 1},
      {"zero cycles", {{"invocations", "4"}}, 0, 0},
      {"zero counts as one", {{"invocations", "0"}}, 41, 41},
      {"one", {{"invocations", "1"}}, 41, 41},
      {"plus sign", {{"invocations", "+3"}}, 42, 14},
      {"leading zeros", {{"invocations", "007"}}, 70, 10},
      {"largest", {{"invocations", "4294967295"}}, 4294967295U, 1},
      {"too large", {{"invocations", "4294967296"}}, 41, 41},
      {"empty", {{"invocations", ""}}, 41, 41},
      {"plus alone", {{"invocations", "+"}}, 41, 41},
      {"double plus", {{"invocations", "++2"}}, 41, 41},
      {"minus", {{"invocations", "-2"}}, 41, 41},
      {"leading space", {{"invocations", " 2"}}, 41, 41},
      {"trailing space", {{"invocations", "2 "}}, 41, 41},
      {"fraction", {{"invocations", "2.0"}}, 41, 41},
      {"first entry decides", {{"invocations", "3"}, {"invocations", "5"}}, 30, 10},
      {"unusable first entry decides", {{"invocations", "x"}, {"invocations", "5"}}, 30, 30},
      {"name is case-sensitive", {{"Invocations", "2"}}, 30, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting at 100 makes the largest case wrap the counter: its end is 99, and the length must
    // still come out as 4294967295.
    const auto database = calibrate({{1, {{0, {compute("k", 100, 100 + c.cycles, c.metadata)}}}}});
    ASSERT_EQ(database.measurements.size(), 1U);
    EXPECT_EQ(database.measurements[0].minimum_cycles, c.expected);
    EXPECT_EQ(database.measurements[0].samples, 1U);
  }
}

TEST(Calibration, KeysDropLabelsAndKeepTheLastDuplicate) {
  // Differ only in reason/value/invocations, cycles, tile and position: one measurement. A case
  // variant of a label is an ordinary dimension.
  const auto database = calibrate(
      {{1,
        {{0,
          {compute("k", 0, 10, {{"block", "1"}, {"block", "2"}, {"reason", "a"}}),
           compute("k", 4294967290U, 10, {{"value", "v"}, {"block", "2"}, {"invocations", "2"}})}},
         {5, {compute("k", 0, 7, {{"block", "2"}, {"Reason", "a"}})}}}}});
  ASSERT_EQ(database.measurements.size(), 2U);
  // Names are ordered with capitals first, so Reason comes before block, and this key therefore
  // precedes the one with block alone.
  EXPECT_EQ(database.measurements[0].key, (CalibrationKey{"k", {{"Reason", "a"}, {"block", "2"}}}));
  // Both tile 0 samples end up here: block 2 replaces the earlier block 1, and the label entries
  // leave the key, although invocations still divides the cycles.
  EXPECT_EQ(database.measurements[1].key, (CalibrationKey{"k", {{"block", "2"}}}));
  // 10 cycles, and a 16-cycle wrap halved to 8.
  EXPECT_EQ(database.measurements[1].samples, 2U);
  EXPECT_EQ(database.measurements[1].minimum_cycles, 8U);
  EXPECT_EQ(database.measurements[1].maximum_cycles, 10U);
}

TEST(Calibration, MeasurementsInKeyOrder) {
  std::vector<CycleSample> samples;
  // Together with the loop below this adds nine samples, but gemm without dimensions comes twice,
  // so eight keys remain.
  for (const char* kernel : {"gemm", "Gemm", "conv"}) samples.push_back(compute(kernel, 0, 1));
  for (const auto& dimensions :
       std::vector<std::vector<ProfileMetadata>>{{{"block", "9"}},
                                                 {{"block", "10"}},
                                                 {{"block", "1"}},
                                                 {{"kernelSpec", "Gemm"}, {"block", "0"}},
                                                 {{"block", "0"}},
                                                 {}}) {
    samples.push_back(compute("gemm", 0, 1, dimensions));
  }
  const auto database = calibrate({{1, {{0, samples}}}});
  std::vector<CalibrationKey> keys;
  keys.reserve(database.measurements.size());
  for (const auto& m : database.measurements) keys.push_back(m.key);
  // Values follow text order, not numeric order: block 10 comes before 9. A key whose dimensions
  // begin another key's list comes first, and dimensions are put in name order even though one
  // sample lists kernelSpec before block.
  const std::vector<CalibrationKey> expected{
      {"Gemm", {}},
      {"conv", {}},
      {"gemm", {}},
      {"gemm", {{"block", "0"}}},
      {"gemm", {{"block", "0"}, {"kernelSpec", "Gemm"}}},
      {"gemm", {{"block", "1"}}},
      {"gemm", {{"block", "10"}}},
      {"gemm", {{"block", "9"}}},
  };
  EXPECT_EQ(keys, expected);
  // Besides matching the written list, the order must agree with the comparison operators of
  // CalibrationKey itself.
  EXPECT_TRUE(std::ranges::is_sorted(keys));
}

// Keys that share long prefixes, hold 00, 01 and FF bytes, or differ only in where one text ends
// and the next begins: each stays a measurement of its own, in key order, whatever the order in
// which the samples arrive.
TEST(Calibration, KeysWithZeroBytesAndSharedPrefixes) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, at which a plain literal would end. Some steps run together
  // into the same text once the boundaries are lost: name b with value x and name bx with an empty
  // value both give abx, and kernel ab alone matches kernel a with an empty name and value b.
  const std::vector<std::pair<std::string, std::vector<ProfileMetadata>>> steps{
      {"a", {}},
      {"a", {{"b", "x"}}},
      {"a", {{"b", ""}}},
      {"a", {{"b", "\0"s}}},
      {"a", {{"b", "\0\x01"s}}},
      {"a", {{"b\0"s, ""}}},
      {"a", {{"", ""}}},
      {"a", {{"", "b"}}},
      {"a", {{"b", "x"}, {"c", "y"}}},
      {"a", {{"bx", ""}}},
      {"a\0"s, {}},
      {"a\0\x01"s, {}},
      {"a\x01"s, {}},
      {"a\xff"s, {}},
      {"ab", {}},
      {"ab", {{"\0"s, "\xff"s}}},
      {"\0"s, {}},
      {"long_kernel_name_with_a_shared_prefix_1", {}},
      {"long_kernel_name_with_a_shared_prefix_10", {}},
      {"long_kernel_name_with_a_shared_prefix_1", {{"block", "0"}}},
  };
  for (const bool reversed : {false, true}) {
    std::vector<CycleSample> samples;
    samples.reserve(steps.size());
    for (const auto& [kernel, metadata] : steps) samples.push_back(compute(kernel, 0, 1, metadata));
    if (reversed) std::ranges::reverse(samples);
    const auto database = calibrate({{1, {{0, samples}}}});
    std::vector<CalibrationKey> keys;
    keys.reserve(database.measurements.size());
    for (const auto& m : database.measurements) keys.push_back(m.key);
    // Fewer keys than steps would mean that two different keys were merged into one measurement.
    EXPECT_EQ(keys.size(), steps.size()) << "reversed: " << reversed;
    // Looks for neighbours where the first is greater than or equal to the second. Finding none
    // proves a strict order, while is_sorted would also accept equal keys.
    EXPECT_TRUE(std::ranges::adjacent_find(keys, std::greater_equal<>{}) == keys.end())
        << "not strictly ascending, reversed: " << reversed;
  }
}

TEST(Calibration, StatisticsAndReorderingInvariance) {
  // Twenty counts 1..20 of one key, spread over two reports and several tiles.
  std::vector<ProfileReport> reports(2, ProfileReport{5, {}});
  for (std::uint32_t count = 1; count <= 20; ++count) {
    auto& report = reports[count % 2];
    // Each report grows to three tiles, one per sample. A tile is added before the remainder is
    // taken, so the divisor is never 0 and the index stays in range.
    if (report.tiles.size() < 3) report.tiles.push_back({count, {}});
    // A sample of count * 2 cycles with 2 invocations yields exactly count.
    report.tiles[count % report.tiles.size()].samples.push_back(
        compute("k", count * 100, count * 100 + count * 2, {{"invocations", "2"}}));
  }
  const auto database = calibrate(reports);
  ASSERT_EQ(database.measurements.size(), 1U);
  const auto& m = database.measurements[0];
  EXPECT_EQ(m.samples, 20U);
  EXPECT_EQ(m.minimum_cycles, 1U);
  // Index (20 - 1) * 50 / 100 = 9 of the sorted counts holds 10, and for the 95th percentile 19 *
  // 95 / 100 = 18 holds 19. Both divisions round down.
  EXPECT_EQ(m.median_cycles, 10U);
  EXPECT_EQ(m.p95_cycles, 19U);
  EXPECT_EQ(m.maximum_cycles, 20U);

  std::ranges::reverse(reports);
  for (auto& report : reports) {
    std::ranges::reverse(report.tiles);
    for (auto& tile : report.tiles) std::ranges::reverse(tile.samples);
  }
  // Reports, tiles and samples now all run backwards, and the whole database must still be equal.
  EXPECT_EQ(calibrate(reports), database);
}

// Large lists take a counting selection: its ranges must not lose or misplace a value, whatever
// the spread, the duplicates or the position of the wanted values.
TEST(Calibration, PercentilesOfLargeListsMatchTheSortedList) {
  const struct {
    const char* name;
    // Gives the length of the sample at a position. The multipliers in the last three rows share
    // no factor with the modulus, so each length below the modulus occurs once, in scrambled
    // order.
    std::function<std::uint32_t(std::uint32_t)> cycles;
    std::uint32_t count;
  } cases[] = {
      {"all equal", [](std::uint32_t) { return 700U; }, 1000},
      {"the whole 32-bit range", [](std::uint32_t i) { return i % 2 == 0 ? 1U : 4294967295U; },
       999},
      {"one far outlier", [](std::uint32_t i) { return i == 5 ? 4000000000U : 1000 + i % 37; },
       5000},
      {"spread by powers", [](std::uint32_t i) { return (1U << (i % 31)) + i; }, 777},
      {"distinct, shuffled", [](std::uint32_t i) { return (i * 7919U) % 4099U; }, 4099},
      {"just below the threshold", [](std::uint32_t i) { return (i * 31U) % 255U; }, 255},
      {"at the threshold", [](std::uint32_t i) { return (i * 31U) % 256U; }, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileReport report{5, {{0, {}}}};
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 0; i < c.count; ++i) {
      const std::uint32_t length = c.cycles(i);
      report.tiles[0].samples.push_back(compute("k", 0, length));
      expected.push_back(length);
    }
    std::ranges::sort(expected);
    const auto database = calibrate({report});
    ASSERT_EQ(database.measurements.size(), 1U);
    const auto& m = database.measurements[0];
    EXPECT_EQ(m.samples, c.count);
    EXPECT_EQ(m.minimum_cycles, expected.front());
    // For 256 lengths the index is 255 * 50 / 100 = 127. In the 32-bit range case 998 * 50 / 100 =
    // 499 hits the last of the 500 ones, so a selection one place too high would return
    // 4294967295.
    EXPECT_EQ(m.median_cycles, expected[(c.count - 1) * 50 / 100]);
    EXPECT_EQ(m.p95_cycles, expected[(c.count - 1) * 95 / 100]);
    EXPECT_EQ(m.maximum_cycles, expected.back());
  }
}

// Pools of some reports each, merged in any order, finish into what one calibration of all the
// reports gives; a report or a pool at another clock is refused and changes nothing.
TEST(CalibrationPool, AddAndMergeInAnyOrderGiveTheCalibration) {
  const std::vector<ProfileReport> reports = vessa_calibration_test::four_reports();
  const CalibrationDatabase expected = calibrate(reports);
  // Takes the pool by value: finish is called on an rvalue, so the copy is used up and the
  // caller's pool can still be merged or finished again.
  const auto finish = [](vessa_profile::CalibrationPool pool) {
    return std::get<CalibrationDatabase>(std::move(pool).finish("target", "build"));
  };

  vessa_profile::CalibrationPool first;
  vessa_profile::CalibrationPool second;
  EXPECT_TRUE(first.add(reports[3]));
  EXPECT_TRUE(first.add(reports[0]));
  EXPECT_TRUE(second.add(reports[2]));
  EXPECT_TRUE(second.add(reports[1]));
  vessa_profile::CalibrationPool empty;
  // A pool that has seen no report has no clock to conflict with, so merging it is accepted and
  // must change nothing. Further down, the empty pool is the target and takes in a full one.
  EXPECT_TRUE(second.merge(empty));

  auto one_way = first;
  EXPECT_TRUE(one_way.merge(second));
  auto other_way = second;
  EXPECT_TRUE(other_way.merge(first));
  EXPECT_EQ(finish(one_way), expected);
  EXPECT_EQ(finish(other_way), expected);
  EXPECT_TRUE(empty.merge(one_way));
  EXPECT_EQ(finish(empty), expected);

  // Another clock, as a report or as a pool, is refused and leaves the pool as it was.
  ProfileReport other_clock = reports[0];
  other_clock.clock_hz = 6;
  EXPECT_FALSE(one_way.add(other_clock));
  vessa_profile::CalibrationPool other_pool;
  EXPECT_TRUE(other_pool.add(other_clock));
  EXPECT_FALSE(one_way.merge(other_pool));
  // Still equal to the earlier result, so neither refusal left part of its samples behind.
  EXPECT_EQ(finish(one_way), expected);

  // A pool merged with itself counts everything twice.
  auto doubled = first;
  // Source and target are the same object, so the merge must not go on reading entries it has just
  // added. The pool named twice builds the same sum from two separate objects for comparison.
  EXPECT_TRUE(doubled.merge(doubled));
  auto twice = first;
  EXPECT_TRUE(twice.merge(first));
  EXPECT_EQ(finish(doubled), finish(twice));

  // With nothing added, finish returns an error instead of an empty database, unlike reports that
  // merely lack qualifying samples.
  EXPECT_EQ(std::get<CalibrationError>(vessa_profile::CalibrationPool().finish("t", "b")),
            CalibrationError::NoProfiles);
}

}  // namespace
