#include "vessa_profile/partial_calibration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "calibration_fixture.hpp"
#include "murmur_hash.hpp"

namespace {

using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;
using vessa_profile::CalibrationDatabase;
using vessa_profile::CalibrationError;
using vessa_profile::PartialCalibration;
using vessa_profile::PartialError;

using vessa_calibration_test::compute;

PartialCalibration partial_of(const std::vector<ProfileReport>& reports) {
  PartialCalibration partial;
  for (const auto& report : reports)
    EXPECT_EQ(vessa_profile::add_report(partial, report), std::nullopt);
  return partial;
}

CalibrationDatabase finished(PartialCalibration partial) {
  return vessa_calibration_test::database_of(
      vessa_profile::finish_calibration(std::move(partial), "target", "build"));
}

// SMHasher's check of an implementation: keys {}, {0}, {0, 1}, ... {0 .. 254} hashed with seeds
// 256 down to 1, then the hashes hashed with seed 0. Fed in uneven pieces, so that the staging
// buffer's every path runs.
TEST(MurmurHash128, MatchesTheReferenceVerificationValue) {
  std::array<unsigned char, 256> key{};
  std::vector<unsigned char> hashes;
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<unsigned char>(i);
    vessa_profile::MurmurHash128 hash(static_cast<std::uint32_t>(256 - i));
    hash.put(key.data(), i);
    const auto value = hash.finish();
    for (const std::uint64_t word : {value.first, value.second}) {
      for (int byte = 0; byte < 8; ++byte)
        hashes.push_back(static_cast<unsigned char>(word >> (8 * byte)));
    }
  }
  vessa_profile::MurmurHash128 whole;
  whole.put(hashes.data(), hashes.size());
  const auto value = whole.finish();
  EXPECT_EQ(value.first & 0xFFFFFFFFU, 0x6384BA69U);

  vessa_profile::MurmurHash128 pieces;
  std::size_t at = 0;
  for (std::size_t piece = 1; at < hashes.size(); piece = piece * 3 % 1100 + 1) {
    const std::size_t size = std::min(piece, hashes.size() - at);
    pieces.put(hashes.data() + at, size);
    at += size;
  }
  const auto in_pieces = pieces.finish();
  EXPECT_EQ(in_pieces.first, value.first);
  EXPECT_EQ(in_pieces.second, value.second);
}

// Every field of a report takes part in its digest, and texts and lists cannot run into each
// other. The digest of a fixed report is pinned: stored partials hold digests, so it must never
// change with the platform or the build.
TEST(ReportDigest, CoversEveryFieldAndIsPinned) {
  ProfileReport base{1000, {{3, {compute("gemm", 10, 20, {{"ab", "c"}}), compute("", 5, 6)}}}};
  base.tiles[0].samples[1].step.kind = ProfileStepKind::Exchange;
  base.tiles[0].samples[1].step.exchange_activities = {
      {vessa_package::ProfileExchangeActivityKind::Send, 1, 2}};
  const auto digest = vessa_profile::report_digest(base);
  EXPECT_EQ(digest, vessa_profile::report_digest(ProfileReport(base)));
  EXPECT_EQ(digest, (vessa_profile::ReportDigest{0x1fdd340da0e85eaaULL, 0x0f8f5d564245c962ULL}));

  const struct {
    const char* name;
    std::function<void(ProfileReport&)> change;
  } cases[] = {
      {"clock", [](ProfileReport& r) { r.clock_hz = 1001; }},
      {"tile number", [](ProfileReport& r) { r.tiles[0].physical_tile = 4; }},
      {"an empty tile more", [](ProfileReport& r) { r.tiles.push_back({}); }},
      {"sample order",
       [](ProfileReport& r) { std::swap(r.tiles[0].samples[0], r.tiles[0].samples[1]); }},
      {"start", [](ProfileReport& r) { r.tiles[0].samples[0].start_cycle = 11; }},
      {"end", [](ProfileReport& r) { r.tiles[0].samples[0].end_cycle = 21; }},
      {"local index", [](ProfileReport& r) { r.tiles[0].samples[0].step.local_index = 1; }},
      {"phase", [](ProfileReport& r) { r.tiles[0].samples[0].step.phase = 1; }},
      {"epoch", [](ProfileReport& r) { r.tiles[0].samples[0].step.epoch = 1; }},
      {"operation", [](ProfileReport& r) { r.tiles[0].samples[0].step.operation = "op"; }},
      {"kind", [](ProfileReport& r) { r.tiles[0].samples[0].step.kind = ProfileStepKind::Idle; }},
      {"kernel", [](ProfileReport& r) { r.tiles[0].samples[0].step.kernel = "gemn"; }},
      {"metadata boundary",
       [](ProfileReport& r) {
         r.tiles[0].samples[0].step.metadata[0] = {"a", "bc"};
       }},
      {"metadata entry more",
       [](ProfileReport& r) { r.tiles[0].samples[0].step.metadata.push_back({}); }},
      {"kernel into operation",
       [](ProfileReport& r) {
         r.tiles[0].samples[0].step.operation = "gemm";
         r.tiles[0].samples[0].step.kernel = "";
       }},
      {"activity kind",
       [](ProfileReport& r) {
         r.tiles[0].samples[1].step.exchange_activities[0].kind =
             vessa_package::ProfileExchangeActivityKind::Receive;
       }},
      {"activity start",
       [](ProfileReport& r) { r.tiles[0].samples[1].step.exchange_activities[0].start_cycle = 0; }},
      {"activity end",
       [](ProfileReport& r) { r.tiles[0].samples[1].step.exchange_activities[0].end_cycle = 3; }},
      {"event cycles",
       [](ProfileReport& r) { r.tiles[0].samples[1].step.exchange_event_cycles = 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileReport changed = base;
    c.change(changed);
    EXPECT_NE(vessa_profile::report_digest(changed), digest);
  }
}

// Partials of some reports each, added and merged in any grouping and order, are one and the
// same partial, and it finishes into the calibration of all the reports.
TEST(PartialCalibration, AnyGroupingGivesTheSamePartialAndTheCalibration) {
  const auto reports = vessa_calibration_test::four_reports();
  const auto expected = vessa_profile::calibrate_profiles(reports, "target", "build");
  const PartialCalibration all = partial_of(reports);
  EXPECT_EQ(finished(all), std::get<CalibrationDatabase>(expected));
  EXPECT_EQ(all.reports.size(), 4U);
  EXPECT_TRUE(std::ranges::is_sorted(all.reports));

  const PartialCalibration a = partial_of({reports[3]});
  const PartialCalibration b = partial_of({reports[1], reports[0]});
  const PartialCalibration c = partial_of({reports[2]});
  // (a + b) + c, a + (b + c) and (c + b) + a, copied and moved.
  PartialCalibration left = a;
  EXPECT_EQ(vessa_profile::merge_partials(left, b), std::nullopt);
  EXPECT_EQ(vessa_profile::merge_partials(left, c), std::nullopt);
  PartialCalibration right = b;
  EXPECT_EQ(vessa_profile::merge_partials(right, PartialCalibration(c)), std::nullopt);
  PartialCalibration outer = a;
  EXPECT_EQ(vessa_profile::merge_partials(outer, std::move(right)), std::nullopt);
  PartialCalibration reversed = c;
  EXPECT_EQ(vessa_profile::merge_partials(reversed, b), std::nullopt);
  EXPECT_EQ(vessa_profile::merge_partials(reversed, a), std::nullopt);
  EXPECT_EQ(left, all);
  EXPECT_EQ(outer, all);
  EXPECT_EQ(reversed, all);

  // An empty partial is the identity on either side.
  PartialCalibration empty;
  EXPECT_EQ(vessa_profile::merge_partials(empty, all), std::nullopt);
  EXPECT_EQ(empty, all);
  PartialCalibration same = all;
  EXPECT_EQ(vessa_profile::merge_partials(same, PartialCalibration{}), std::nullopt);
  EXPECT_EQ(same, all);
}

// A refused report or partial leaves both sides as they were.
TEST(PartialCalibration, RefusalsChangeNothing) {
  const auto reports = vessa_calibration_test::four_reports();
  const PartialCalibration before = partial_of({reports[0], reports[1]});
  ProfileReport other_clock = reports[2];
  other_clock.clock_hz = 6;
  const PartialCalibration at_other_clock = partial_of({other_clock});
  const PartialCalibration overlapping = partial_of({reports[2], reports[1]});

  const struct {
    const char* name;
    std::function<std::optional<PartialError>(PartialCalibration&)> act;
    PartialError expected;
  } cases[] = {
      {"a report at another clock",
       [&](PartialCalibration& p) { return vessa_profile::add_report(p, other_clock); },
       PartialError::ClockMismatch},
      {"a report already added",
       [&](PartialCalibration& p) { return vessa_profile::add_report(p, reports[1]); },
       PartialError::AlreadyAdded},
      {"a partial at another clock",
       [&](PartialCalibration& p) { return vessa_profile::merge_partials(p, at_other_clock); },
       PartialError::ClockMismatch},
      {"a partial sharing a report",
       [&](PartialCalibration& p) {
         PartialCalibration moved = overlapping;
         const auto error = vessa_profile::merge_partials(p, std::move(moved));
         // A refused rvalue keeps its content.
         // NOLINTNEXTLINE(bugprone-use-after-move)
         EXPECT_EQ(moved, overlapping);
         return error;
       },
       PartialError::AlreadyAdded},
      {"the partial itself",
       [](PartialCalibration& p) { return vessa_profile::merge_partials(p, p); },
       PartialError::AlreadyAdded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartialCalibration partial = before;
    EXPECT_EQ(c.act(partial), c.expected);
    EXPECT_EQ(partial, before);
  }
  EXPECT_EQ(vessa_profile::message(PartialError::ClockMismatch),
            "profile clock frequencies differ");
  EXPECT_EQ(vessa_profile::message(PartialError::AlreadyAdded), "profile already added");
}

TEST(PartialCalibration, NothingAddedAndNothingCounted) {
  EXPECT_EQ(std::get<CalibrationError>(vessa_profile::finish_calibration({}, "t", "b")),
            CalibrationError::NoProfiles);
  PartialCalibration empty;
  EXPECT_EQ(vessa_profile::merge_partials(empty, empty), std::nullopt);
  EXPECT_EQ(empty, PartialCalibration{});

  // A report without a qualifying sample still sets the clock and is remembered.
  const ProfileReport idle{7, {{0, {compute("", 0, 10)}}}};
  PartialCalibration partial = partial_of({idle});
  EXPECT_EQ(partial.clock_hz, 7U);
  EXPECT_EQ(partial.reports, std::vector{vessa_profile::report_digest(idle)});
  EXPECT_TRUE(partial.keys.empty());
  EXPECT_EQ(finished(partial), (CalibrationDatabase{1, "target", "build", 7, {}}));

  // Counts ascend and are exactly as many as the samples.
  const ProfileReport counted{
      7, {{0, {compute("k", 0, 30), compute("k", 0, 10), compute("k", 0, 20)}}}};
  EXPECT_EQ(vessa_profile::add_report(partial, counted), std::nullopt);
  ASSERT_EQ(partial.keys.size(), 1U);
  EXPECT_EQ(partial.keys[0].counts, (std::vector<std::uint32_t>{10, 20, 30}));
}

// Partials split into shards, merged shard by shard and finished apart, join into the database
// of the whole; a key lands in the same shard from every partial.
TEST(CalibrationShards, ShardsFinishedApartJoinIntoTheWholeDatabase) {
  const auto reports = vessa_calibration_test::four_reports();
  const PartialCalibration all = partial_of(reports);
  const CalibrationDatabase whole = finished(all);
  for (const std::size_t shards : {1U, 2U, 3U, 7U}) {
    SCOPED_TRACE(shards);
    auto merged = vessa_profile::split_partial(partial_of({reports[0], reports[2]}), shards);
    const auto rest = vessa_profile::split_partial(partial_of({reports[3], reports[1]}), shards);
    ASSERT_EQ(merged.size(), shards);
    std::vector<CalibrationDatabase> databases;
    for (std::size_t i = 0; i < shards; ++i) {
      EXPECT_EQ(vessa_profile::merge_partials(merged[i], rest[i]), std::nullopt);
      EXPECT_EQ(merged[i].reports, all.reports);
      for (const auto& key : merged[i].keys)
        EXPECT_EQ(vessa_profile::key_shard(key.key, shards), i);
      databases.push_back(finished(merged[i]));
    }
    // The order of the shards does not matter.
    std::ranges::reverse(databases);
    EXPECT_EQ(vessa_profile::join_shards(databases), whole);
  }
  // The keys spread: with 7 shards, the fixture's keys do not all share one.
  const auto seven = vessa_profile::split_partial(all, 7);
  EXPECT_GT(std::ranges::count_if(seven, [](const auto& s) { return !s.keys.empty(); }), 1);
  // The shard of a key is pinned: partials split on any platform or build must agree.
  EXPECT_EQ(vessa_profile::key_shard({"gemm", {{"block", "3"}}}, 1000), 599U);
  EXPECT_EQ(vessa_profile::split_partial(PartialCalibration{}, 0).size(), 1U);
}

TEST(CalibrationShards, DatabasesThatCannotBeShardsOfOnePoolAreNotJoined) {
  const CalibrationDatabase shard = finished(partial_of(vessa_calibration_test::four_reports()));
  const struct {
    const char* name;
    std::function<void(CalibrationDatabase&)> change;
  } cases[] = {
      {"another clock", [](CalibrationDatabase& d) { d.clock_hz = 6; }},
      {"another target", [](CalibrationDatabase& d) { d.target = "other"; }},
      {"another build", [](CalibrationDatabase& d) { d.build_id = "other"; }},
      {"a key of the first",
       [&](CalibrationDatabase& d) { d.measurements = {shard.measurements.front()}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without measurements `other` would join, so only the change keeps it out.
    CalibrationDatabase other = shard;
    other.measurements.clear();
    c.change(other);
    EXPECT_EQ(vessa_profile::join_shards({shard, other}), std::nullopt);
  }
  CalibrationDatabase empty = shard;
  empty.measurements.clear();
  EXPECT_EQ(vessa_profile::join_shards({shard, empty}), shard);
  EXPECT_EQ(vessa_profile::join_shards({}), std::nullopt);
}

}  // namespace
