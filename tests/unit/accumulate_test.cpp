/*
 * Checks that a cycle sample gets the right group name and dimensions, and that samples fold
 * correctly into a table of groups. The naming test sends each row of a case table through both
 * group_key and group_name, which must give the same text. The folding tests start from an empty
 * GroupTable, call add_sample repeatedly and find the groups by name. Call order matters there,
 * because durations and intervals are expected in the order the samples were added.
 */
#include "accumulate.hpp"

#include <gtest/gtest.h>

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileStepKind;
using vessa_profile::GroupBy;
using vessa_profile::Query;

using Dimensions = std::map<std::string, std::string>;

// Fills in the step alone and leaves the cycle fields at their defaults: these tests hand the
// tile, start offset and duration to add_sample as separate arguments.
CycleSample step_sample(ProfileStepKind kind, std::string kernel, std::string operation,
                        std::uint32_t phase, std::uint32_t epoch,
                        std::vector<vessa_package::ProfileMetadata> metadata) {
  CycleSample sample;
  sample.step.kind = kind;
  sample.step.kernel = std::move(kernel);
  sample.step.operation = std::move(operation);
  sample.step.phase = phase;
  sample.step.epoch = epoch;
  sample.step.metadata = std::move(metadata);
  return sample;
}

TEST(GroupKey, NamesAndDimensionsPerGrouping) {
  // The repeated block and the entry with an empty name let one sample serve the first-match,
  // missing-key and empty-name cases. Phase 12 and epoch 3 differ, so swapping them would show.
  const auto plain = step_sample(ProfileStepKind::Synchronization, "gemm", "matmul 3", 12, 3,
                                 {{"block", "7"}, {"block", "8"}, {"", "unnamed"}});
  const auto bare = step_sample(ProfileStepKind::Compute, "", "", 0, 0, {});
  const struct {
    const char* name;
    GroupBy group_by;
    std::optional<std::string> metadata_key;
    // A reference lets rows share plain and bare. The largest phase row binds it to a temporary,
    // which lives as long as the array because the aggregate is initialized with braces; a
    // constructor taking a reference would leave it dangling.
    const CycleSample& sample;
    std::uint32_t tile;
    std::string expected_name;
    Dimensions expected_dimensions;
  } cases[] = {
      {"kind", GroupBy::Kind, {}, plain, 5, "synchronization", {}},
      {"kernel", GroupBy::Kernel, {}, plain, 5, "gemm", {}},
      {"empty kernel", GroupBy::Kernel, {}, bare, 5, "(no kernel)", {}},
      {"operation", GroupBy::Operation, {}, plain, 5, "matmul 3", {}},
      {"empty operation", GroupBy::Operation, {}, bare, 5, "", {}},
      {"phase", GroupBy::Phase, {}, plain, 5, "phase 12/3", {{"epoch", "3"}, {"phase", "12"}}},
      {"phase zero", GroupBy::Phase, {}, bare, 5, "phase 0/0", {{"epoch", "0"}, {"phase", "0"}}},
      {"largest phase",
       GroupBy::Phase,
       {},
       step_sample(ProfileStepKind::Idle, "", "", 4294967295U, 4294967295U, {}),
       0,
       "phase 4294967295/4294967295",
       {{"epoch", "4294967295"}, {"phase", "4294967295"}}},
      {"tile", GroupBy::Tile, {}, plain, 0, "tile 0", {{"physicalTile", "0"}}},
      {"metadata takes the first entry",
       GroupBy::Metadata,
       "block",
       plain,
       5,
       "7",
       {{"metadataKey", "block"}, {"metadataValue", "7"}}},
      {"metadata missing",
       GroupBy::Metadata,
       "Block",
       plain,
       5,
       "(missing)",
       {{"metadataKey", "Block"}, {"metadataValue", "(missing)"}}},
      {"no key means the empty name",
       GroupBy::Metadata,
       {},
       plain,
       5,
       "unnamed",
       {{"metadataKey", ""}, {"metadataValue", "unnamed"}}},
      {"no key and no empty name",
       GroupBy::Metadata,
       {},
       bare,
       5,
       "(missing)",
       {{"metadataKey", ""}, {"metadataValue", "(missing)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Query query;
    query.group_by = c.group_by;
    query.metadata_key = c.metadata_key;
    const auto key = vessa_profile::group_key(query, c.tile, c.sample);
    EXPECT_EQ(key.name, c.expected_name);
    EXPECT_EQ(key.dimensions, c.expected_dimensions);
    // A fresh, zeroed buffer per case keeps text from an earlier case out of this one, and it
    // outlives the comparison in case the returned name points into it.
    vessa_profile::NameBuffer buffer{};
    EXPECT_EQ(vessa_profile::group_name(query, c.tile, c.sample, buffer), c.expected_name);
  }
}

TEST(AddSample, FoldsSamplesIntoTheirGroup) {
  // Four "gemm" samples in report order: tile 2 at offsets 0 and 10 (10 cycles each), tile 3 at
  // offsets 0 and 8 (8 cycles each); a kernel-less sample joins the literal "(no kernel)" kernel.
  const auto gemm = step_sample(ProfileStepKind::Compute, "gemm", "op", 0, 0, {});
  vessa_profile::GroupTable groups;
  const Query query;
  vessa_profile::add_sample(groups, query, 2, gemm, 0, 10);
  vessa_profile::add_sample(groups, query, 2, gemm, 10, 10);
  vessa_profile::add_sample(groups, query, 3, gemm, 0, 8);
  vessa_profile::add_sample(groups, query, 3, gemm, 8, 8);
  // The two kernel-less steps share phase number 1 but have epochs 0 and 2, and the group must
  // count two phases: the epoch is part of a phase's identity.
  const auto nameless = step_sample(ProfileStepKind::Compute, "", "op", 1, 0, {});
  const auto literal = step_sample(ProfileStepKind::Compute, "(no kernel)", "op", 1, 2, {});
  vessa_profile::add_sample(groups, query, 4, nameless, 40, 0);
  vessa_profile::add_sample(groups, query, 4, literal, 5, 3);

  ASSERT_EQ(groups.size(), 2U);
  const auto& group = groups.at("gemm");
  EXPECT_EQ(group.durations, (std::vector<std::uint32_t>{10, 10, 8, 8}));
  EXPECT_EQ(group.intervals,
            (std::vector<vessa_profile::Interval>{{0, 10}, {10, 20}, {0, 8}, {8, 16}}));
  EXPECT_EQ(group.tiles, (std::set<std::uint32_t>{2, 3}));
  EXPECT_EQ(group.phases.size(), 1U);
  EXPECT_EQ(group.work_cycles, 36U);
  EXPECT_EQ(group.first_offset, 0U);
  // The largest end offset, not the last one seen: 10 + 10 = 20 from tile 2 stands although the
  // final sample ends at 8 + 8 = 16.
  EXPECT_EQ(group.last_offset, 20U);

  // The group's first offset starts at its creating sample's, not at 0, and a later sample lowers
  // it; the zero-length sample still counts with an empty interval.
  const auto& no_kernel = groups.at("(no kernel)");
  EXPECT_EQ(no_kernel.durations, (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(no_kernel.intervals, (std::vector<vessa_profile::Interval>{{40, 40}, {5, 8}}));
  EXPECT_EQ(no_kernel.phases.size(), 2U);
  EXPECT_EQ(no_kernel.first_offset, 5U);
  // The zero-length sample ends at 40 + 0 = 40, and the later one, ending at 5 + 3 = 8, does not
  // lower it.
  EXPECT_EQ(no_kernel.last_offset, 40U);
}

TEST(AddSample, GroupKeepsTheDimensionsOfItsCreatingSample) {
  Query query;
  query.group_by = GroupBy::Tile;
  vessa_profile::GroupTable groups;
  const auto sample = step_sample(ProfileStepKind::Idle, "", "", 0, 0, {});
  // In 32-bit arithmetic this sample's end would come out as 4, the same as the next sample's 3 +
  // 1.
  vessa_profile::add_sample(groups, query, 7, sample, 4294967290U, 10);
  vessa_profile::add_sample(groups, query, 7, sample, 3, 1);
  const auto& group = groups.at("tile 7");
  EXPECT_EQ(group.dimensions, (Dimensions{{"physicalTile", "7"}}));
  // End offsets are 64-bit: no wrap past 2^32.
  EXPECT_EQ(group.last_offset, 4294967300U);
  EXPECT_EQ(group.first_offset, 3U);
}

}  // namespace
