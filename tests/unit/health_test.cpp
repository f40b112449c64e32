/*
 * Feeds hand-made reports to check_report and compares the findings: their kinds, counts, order
 * and places. Reports are built with sample and report_of, and found reduces a result to pairs of
 * kind and count for the table of cases. Start and end are 32-bit readings that wrap, so some
 * cases turn on how a length is read modulo 2^32. has_faults then separates faults from mere
 * notes.
 */
#include "vessa_profile/health.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;
using vessa_package::TileProfile;
using vessa_profile::FindingKind;
using vessa_profile::FindingPlace;

// The defaults describe a compute step with a kernel, so a sample made from two ordered readings
// alone raises no finding of its own. The epoch is left at its default.
CycleSample sample(std::uint32_t start, std::uint32_t end,
                   ProfileStepKind kind = ProfileStepKind::Compute, std::string kernel = "gemm",
                   std::uint32_t phase = 1) {
  CycleSample made;
  made.start_cycle = start;
  made.end_cycle = end;
  made.step.kind = kind;
  made.step.kernel = std::move(kernel);
  made.step.phase = phase;
  return made;
}

ProfileReport report_of(std::vector<TileProfile> tiles) {
  return ProfileReport{1'000'000'000, std::move(tiles)};
}

// The kinds found, with their counts, in order.
std::vector<std::pair<FindingKind, std::uint64_t>> found(const ProfileReport& report) {
  std::vector<std::pair<FindingKind, std::uint64_t>> kinds;
  // The loop may run over a member of the returned temporary: binding the member keeps the whole
  // result alive until the loop ends.
  for (const auto& finding : vessa_profile::check_report(report).findings) {
    kinds.emplace_back(finding.kind, finding.count);
  }
  return kinds;
}

TEST(Health, EachBrokenAssumptionIsFoundWithItsCount) {
  std::vector<TileProfile> six_long;
  six_long.push_back({0, {}});
  for (std::uint32_t i = 0; i < 6; ++i) {
    // The fifth end and the sixth start are 5 * 10^9, which wraps to 705032704. Each sample still
    // spans 10^9 cycles modulo 2^32, but the six together span 6 * 10^9, more than the 4294967296
    // values a 32-bit counter can tell apart.
    const auto start = static_cast<std::uint32_t>(std::uint64_t{i} * 1'000'000'000U);
    six_long.back().samples.push_back(
        sample(start, static_cast<std::uint32_t>(std::uint64_t{i + 1} * 1'000'000'000U)));
  }
  auto with_invocations = [](std::vector<std::string> values) {
    TileProfile tile{0, {}};
    std::uint32_t start = 0;
    for (const auto& value : values) {
      auto made = sample(start, start + 10);
      start += 10;
      // The first "invocations" entry decides. If the later "5" did, the samples would all be
      // judged alike and the count could not be four out of seven.
      made.step.metadata = {{"block", "0"}, {"invocations", value}, {"invocations", "5"}};
      tile.samples.push_back(made);
    }
    return tile;
  };
  // In the second case, 200 -> 199 read modulo 2^32 is a length of 4294967295 cycles, hence a long
  // sample. In the last case the empty tile comes second in the report but first in the findings,
  // so findings do not follow report order.
  const struct {
    const char* name;
    ProfileReport report;
    std::vector<std::pair<FindingKind, std::uint64_t>> expected;
  } cases[] = {
      {"healthy", report_of({{0, {sample(0, 10), sample(10, 20)}}, {1, {sample(5, 15)}}}), {}},
      {"end reading one below its start",
       report_of({{1, {sample(100, 200), sample(200, 199, ProfileStepKind::Synchronization, "")}}}),
       {{FindingKind::LongSample, 1}}},
      {"one sample longer than all others together",
       report_of({{0, {sample(0, 10), sample(10, 20), sample(20, 1'000'020)}}}),
       {{FindingKind::LongSample, 1}}},
      {"second sample starts before the first",
       report_of({{0, {sample(5000, 6000), sample(1000, 2000)}}}),
       {{FindingKind::OutOfOrder, 1}}},
      {"overlap on one tile",
       report_of({{0, {sample(0, 100), sample(50, 150)}}}),
       {{FindingKind::Overlap, 1}}},
      {"first readings 2^31 + 5 apart",
       report_of({{0, {sample(0, 10)}}, {1, {sample(2'147'483'653U, 2'147'483'663U)}}}),
       {{FindingKind::DistantStarts, 1}}},
      {"six samples of 10^9 cycles back to back",
       report_of(six_long),
       {{FindingKind::LongerThanCounter, 1}}},
      {"two entries of one tile",
       report_of({{3, {sample(0, 10)}}, {3, {sample(0, 10)}}}),
       {{FindingKind::DuplicateTile, 1}}},
      {"invocations calibration cannot read",
       report_of({with_invocations({"0", "abc", "2.5", "99999999999999999999", "3", "+3", "007"})}),
       {{FindingKind::UnreadableInvocations, 4}}},
      {"tile without samples and compute without kernel",
       report_of({{0, {sample(0, 10, ProfileStepKind::Compute, "")}}, {7, {}}}),
       {{FindingKind::TileWithoutSamples, 1}, {FindingKind::ComputeWithoutKernel, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(c.report), c.expected);
  }
}

TEST(Health, PlacesNameTheTileTheSampleAndTheMember) {
  auto unreadable = sample(10, 20);
  unreadable.step.metadata = {{"block", "0"}, {"invocations", "abc"}};
  const auto report = report_of({{4, {}}, {9, {sample(0, 10), unreadable}}});
  const auto health = vessa_profile::check_report(report);
  ASSERT_EQ(health.findings.size(), 2U);
  EXPECT_EQ(health.findings[0].kind, FindingKind::UnreadableInvocations);
  // The place holds the tile's position 1 in the report, its number 9, the sample's position 1,
  // and the path and text of the unreadable value. The index in the path is 1 because "block"
  // stands before it.
  EXPECT_EQ(health.findings[0].places,
            (std::vector<FindingPlace>{{1, 9, 1, "step.metadata[1].value", "abc"}}));
  EXPECT_TRUE(vessa_profile::has_faults(health));
  EXPECT_EQ(health.findings[1].places, (std::vector<FindingPlace>{{0, 4, std::nullopt, "", ""}}));
}

// Tiles 0 and 1 compute in phase 3/0 and tile 1 also waits there, so tile 0 lacks an idle step
// in it; phase 3/1 is another occurrence, which tile 0 runs alone.
TEST(Health, KindsMissingFromAPhaseOccurrenceAreNotes) {
  auto idle = sample(20, 30, ProfileStepKind::Idle, "", 3);
  auto later = sample(30, 40, ProfileStepKind::Exchange, "", 3);
  // Left in epoch 0, this step would join phase 3/0 and tile 1 would lack an exchange there.
  later.step.epoch = 1;
  const auto report = report_of({{0, {sample(0, 10, ProfileStepKind::Compute, "add", 3), later}},
                                 {1, {sample(0, 10, ProfileStepKind::Compute, "add", 3), idle}}});
  const auto health = vessa_profile::check_report(report);
  ASSERT_EQ(health.findings.size(), 1U);
  EXPECT_EQ(health.findings[0].kind, FindingKind::MissingKind);
  EXPECT_EQ(health.findings[0].places,
            (std::vector<FindingPlace>{{0, 0, std::nullopt, "", "idle in phase 3/0"}}));
  EXPECT_FALSE(vessa_profile::has_faults(health));
}

TEST(Health, KeepsTheFirstPlacesInReportOrder) {
  // The long sample found at the end of the pass comes first in report order.
  TileProfile tile{0, {sample(0, 1'000'000), sample(2'000'000, 2'000'010)}};
  tile.samples.push_back(sample(2'000'010, 2'000'020));
  // Going back from 2000010 to 100 and then repeating the same readings gives several places to
  // report. The five add 500 cycles, so with the two samples of 10 cycles the others total 520,
  // far below the 1000000 of the first sample.
  for (int i = 0; i < 5; ++i) tile.samples.push_back(sample(100, 200));
  const auto health = vessa_profile::check_report(report_of({tile}));
  ASSERT_FALSE(health.findings.empty());
  EXPECT_EQ(health.findings[0].kind, FindingKind::LongSample);
  EXPECT_EQ(health.findings[0].places.front().sample_index, 0U);
  for (const auto& finding : health.findings) {
    EXPECT_LE(finding.places.size(), vessa_profile::kept_finding_places);
  }
}

}  // namespace
