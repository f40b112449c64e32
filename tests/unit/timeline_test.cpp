/*
 * Checks how 32-bit cycle readings, which wrap at 2^32, become a common origin, offsets from it
 * and milliseconds. The origin comes from the tiles' first samples, and offsets are differences
 * taken modulo 2^32.
 */
#include "vessa_profile/timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileReport;
using vessa_package::TileProfile;

TileProfile tile_starting_at(std::uint32_t physical_tile, std::uint32_t first_start) {
  CycleSample first;
  first.start_cycle = first_start;
  first.end_cycle = first_start + 1;
  // A later, earlier-looking sample must not move the origin: only first samples count.
  CycleSample later;
  later.start_cycle = first_start - 1000;
  return {physical_tile, {first, later}};
}

// Readings are ordered by their wrapped difference: 10 lies 30 cycles after 4294967276, so the
// larger number is the earlier one. At exactly 2^31 apart neither direction is shorter, and report
// order decides.
TEST(CycleOrigin, EarliestFirstReadingOnTheCounterCircle) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> first_readings;  // one tile each, in report order
    std::uint32_t expected;
  } cases[] = {
      {"earliest of two", {100, 120}, 100},
      {"earliest of two, other order", {120, 100}, 100},
      {"wrap between tiles", {10, 4294967276U}, 4294967276U},
      {"wrap between tiles, other order", {4294967276U, 10}, 4294967276U},
      {"exactly half the circle apart: the later tile wins", {0, 2147483648U}, 2147483648U},
      {"exactly half the circle apart, other order", {2147483648U, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileReport report;
    std::uint32_t physical = 0;
    for (const auto reading : c.first_readings) {
      report.tiles.push_back(tile_starting_at(physical++, reading));
    }
    EXPECT_EQ(vessa_profile::cycle_origin(report), c.expected);
  }
}

// With no samples the origin is 0. An empty tile must not count as a reading of 0, which would
// come before 490 and win.
TEST(CycleOrigin, EmptyTilesAreIgnored) {
  EXPECT_EQ(vessa_profile::cycle_origin(ProfileReport{}), 0U);
  ProfileReport report{1, {{0, {}}, {1, {}}}};
  EXPECT_EQ(vessa_profile::cycle_origin(report), 0U);
  report.tiles.push_back(tile_starting_at(2, 500));
  report.tiles.push_back({3, {}});
  report.tiles.push_back(tile_starting_at(4, 490));
  EXPECT_EQ(vessa_profile::cycle_origin(report), 490U);
}

// 5 - 4294967291 is 10 in 32 bits; widening first would give a huge 64-bit value.
TEST(TimelineOffset, WrapsBeforeWidening) {
  EXPECT_EQ(vessa_profile::timeline_offset(4294967291U, 4294967291U), 0U);
  EXPECT_EQ(vessa_profile::timeline_offset(5, 4294967291U), 10U);
  // A reading before the origin breaks the invariants and lands near 2^32, never above it.
  EXPECT_EQ(vessa_profile::timeline_offset(99, 100), 4294967295U);
}

// Twenty cycles at 1.5 GHz are 20 * 1000 / 1500000000 ms. A zero clock must give 0, not infinity;
// the sign is checked separately because -0.0 equals 0.0.
TEST(CyclesToMs, MultipliesBeforeDividing) {
  EXPECT_EQ(vessa_profile::cycles_to_ms(1, 1000000000), 1e-06);
  EXPECT_EQ(vessa_profile::cycles_to_ms(10, 1000000000), 1e-05);
  EXPECT_EQ(vessa_profile::cycles_to_ms(20, 1500000000), 1.3333333333333333e-05);
  EXPECT_EQ(vessa_profile::cycles_to_ms(30, 1000000000), 0.00003);
  const double at_zero_clock =
      vessa_profile::cycles_to_ms(std::numeric_limits<std::uint64_t>::max(), 0);
  EXPECT_EQ(at_zero_clock, 0.0);
  EXPECT_FALSE(std::signbit(at_zero_clock));
}

}  // namespace
