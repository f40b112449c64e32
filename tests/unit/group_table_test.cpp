#include "group_table.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

#include "step_sample.hpp"

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileStepKind;
using vessa_profile::GroupBy;
using vessa_profile::Query;
using vessa_profile::Span;

using Dimensions = std::map<std::string, std::string>;
using Finished = std::map<std::string, vessa_profile::FinishedGroup>;

// The table's groups by name, finalized.
Finished finalize(vessa_profile::GroupTable& groups) {
  Finished by_name;
  for (auto& group : std::move(groups).finalize().groups) {
    const std::string name = group.name;
    EXPECT_TRUE(by_name.emplace(name, std::move(group)).second) << "two groups named " << name;
  }
  return by_name;
}

TEST(AddSample, FoldsSamplesIntoTheirGroup) {
  // Four "gemm" samples in report order: tile 2 at offsets 0 and 10 (10 cycles each), tile 3 at
  // offsets 0 and 8 (8 cycles each); a kernel-less sample joins the literal "(no kernel)" kernel.
  const auto gemm = step_sample(ProfileStepKind::Compute, "gemm", "op", 0, 0, {});
  vessa_profile::GroupTable groups;
  const Query query;
  groups.add_sample(query, 2, gemm, 0, 10);
  groups.add_sample(query, 2, gemm, 10, 10);
  groups.add_sample(query, 3, gemm, 0, 8);
  groups.add_sample(query, 3, gemm, 8, 8);
  const auto nameless = step_sample(ProfileStepKind::Compute, "", "op", 1, 0, {});
  const auto literal = step_sample(ProfileStepKind::Compute, "(no kernel)", "op", 1, 2, {});
  groups.add_sample(query, 4, nameless, 40, 0);
  groups.add_sample(query, 4, literal, 5, 3);
  const Finished finished = finalize(groups);

  ASSERT_EQ(finished.size(), 2U);
  const auto& group = finished.at("gemm");
  EXPECT_EQ(group.spans, (std::vector<Span>{{0, 10}, {10, 10}, {0, 8}, {8, 8}}));
  // Two tiles; all four samples share phase 0/0.
  EXPECT_EQ(group.tile_count, 2U);
  EXPECT_EQ(group.phase_count, 1U);
  EXPECT_EQ(group.longest, 10U);
  EXPECT_EQ(group.work_cycles, 36U);
  EXPECT_EQ(group.first_offset, 0U);
  EXPECT_EQ(group.last_offset, 20U);

  // The group's first offset is its earliest start, not its creating sample's; the zero-length
  // sample still counts with an empty interval.
  const auto& no_kernel = finished.at("(no kernel)");
  EXPECT_EQ(no_kernel.spans, (std::vector<Span>{{40, 0}, {5, 3}}));
  EXPECT_EQ(no_kernel.phase_count, 2U);
  EXPECT_EQ(no_kernel.tile_count, 1U);
  EXPECT_EQ(no_kernel.first_offset, 5U);
  EXPECT_EQ(no_kernel.last_offset, 40U);
}

TEST(AddSample, GroupKeepsTheDimensionsOfItsCreatingSample) {
  Query query;
  query.group_by = GroupBy::Tile;
  vessa_profile::GroupTable groups;
  const auto sample = step_sample(ProfileStepKind::Idle, "", "", 0, 0, {});
  groups.add_sample(query, 7, sample, 4294967290U, 10);
  groups.add_sample(query, 7, sample, 3, 1);
  const Finished finished = finalize(groups);
  const auto& group = finished.at("tile 7");
  EXPECT_EQ(group.dimensions, (Dimensions{{"physicalTile", "7"}}));
  // End offsets are 64-bit: no wrap past 2^32.
  EXPECT_EQ(group.last_offset, 4294967300U);
  EXPECT_EQ(group.first_offset, 3U);
}

TEST(AddSample, FindsEveryGroupAgainAfterTheIndexGrows) {
  // Three rounds over 300 tiles: the index grows several times during the first round, and in
  // the later rounds every sample must find the group the first round created, never a new one.
  Query query;
  query.group_by = GroupBy::Tile;
  vessa_profile::GroupTable groups;
  const auto sample = step_sample(ProfileStepKind::Compute, "k", "", 0, 0, {});
  for (std::uint32_t round = 0; round < 3; ++round) {
    for (std::uint32_t tile = 0; tile < 300; ++tile) {
      groups.add_sample(query, tile * 64, sample, std::uint64_t{round} * 10, 1);
    }
  }
  const Finished finished = finalize(groups);
  ASSERT_EQ(finished.size(), 300U);
  for (std::uint32_t tile = 0; tile < 300; ++tile) {
    const auto& group = finished.at("tile " + std::to_string(tile * 64));
    EXPECT_EQ(group.spans, (std::vector<Span>{{0, 1}, {10, 1}, {20, 1}}));
    EXPECT_EQ(group.tile_count, 1U);
  }
}

TEST(AddSample, CountsEachGroupsPhasePairs) {
  // One group meets four (phase, epoch) pairs, some repeatedly, extremes included.
  constexpr std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();
  Query query;
  query.group_by = GroupBy::Kind;
  vessa_profile::GroupTable groups;
  const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
      {0, 0}, {0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {largest, largest}, {0, 1}};
  for (const auto& [phase, epoch] : pairs) {
    groups.add_sample(query, 0, step_sample(ProfileStepKind::Idle, "", "", phase, epoch, {}), 0, 1);
  }
  EXPECT_EQ(finalize(groups).at("idle").phase_count, 4U);

  // Thousands of pairs, met three times: the numbering grows while in use and keeps every number.
  vessa_profile::GroupTable many;
  for (std::uint32_t round = 0; round < 3; ++round) {
    for (std::uint32_t phase = 0; phase < 3000; ++phase) {
      many.add_sample(query, 0, step_sample(ProfileStepKind::Idle, "", "", phase, phase % 3, {}), 0,
                      1);
    }
  }
  EXPECT_EQ(finalize(many).at("idle").phase_count, 3000U);

  // Many groups of few samples over many pairs: a bitset row per group would outweigh the
  // samples, so every sample's number is listed and counted instead.
  query.group_by = GroupBy::Tile;
  vessa_profile::GroupTable sparse;
  for (std::uint32_t round = 0; round < 2; ++round) {
    for (std::uint32_t tile = 0; tile < 200; ++tile) {
      sparse.add_sample(query, tile, step_sample(ProfileStepKind::Idle, "", "", tile, round, {}), 0,
                        1);
    }
  }
  const Finished finished = finalize(sparse);
  for (std::uint32_t tile = 0; tile < 200; ++tile) {
    EXPECT_EQ(finished.at("tile " + std::to_string(tile)).phase_count, 2U);
  }
}

TEST(AddSample, TellsApartNamesOfEverySize) {
  // The index keeps short and long names as a hash, checked against the group's name, and names
  // of 4 to 16 bytes as their words; an empty name is a group of its own, not a number. Names
  // that differ in one byte only, fed alternately, must each find their own group again.
  const std::string long_name(40, 'x');
  std::string long_twin = long_name;
  long_twin[20] = 'y';
  const std::vector<std::string> names = {"",
                                          "a",
                                          "ab",
                                          "abc",
                                          "abcd",
                                          "abce",
                                          "0123456789abcdef",
                                          "0123456789abcdeg",
                                          "0123456789abcdefg",
                                          "0123456789abcdefh",
                                          long_name,
                                          long_twin};
  Query query;
  query.group_by = GroupBy::Metadata;
  query.metadata_key = "block";
  vessa_profile::GroupTable groups;
  for (std::uint32_t round = 0; round < 3; ++round) {
    for (const auto& name : names) {
      groups.add_sample(query, 0,
                        step_sample(ProfileStepKind::Compute, "", "", 0, 0, {{"block", name}}),
                        round, 1);
    }
  }
  const Finished finished = finalize(groups);
  ASSERT_EQ(finished.size(), names.size());
  for (const auto& name : names) EXPECT_EQ(finished.at(name).spans.size(), 3U) << name;
}

TEST(FourWords, CoverEveryByteOfTextsOfFourToSixteenBytes) {
  // A group lookup takes equal words for equal names: a byte that no word covers would let two
  // names that differ only there share a group, should their hashes ever collide. Other sizes have
  // no words.
  for (std::size_t size = 0; size <= 20; ++size) {
    const std::string text(size, 'a');
    const auto words = vessa_profile::four_words(text);
    ASSERT_EQ(words.has_value(), size >= 4 && size <= 16) << "size " << size;
    if (!words) continue;
    const vessa_profile::TextWords original = *words;
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = text;
      changed[at] = 'b';
      const auto other = vessa_profile::four_words(changed);
      if (!other) {
        ADD_FAILURE() << "no words for size " << size;
        continue;
      }
      EXPECT_TRUE(other->low != original.low || other->high != original.high)
          << "size " << size << ", byte " << at;
    }
  }
}

TEST(CountDistinct, DenseAndSparseNumbersAgree) {
  // Dense numbers are counted in a bitset, sparse ones by sorting; both must agree.
  constexpr std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();
  const struct {
    const char* name;
    std::vector<std::uint32_t> values;
    std::uint64_t expected;
  } cases[] = {
      {"empty", {}, 0},
      {"dense, returning", {5, 1, 5, 2, 1}, 3},
      {"zero", {0, 0, 0}, 1},
      {"sparse", {3, 3, 1, 70000, 1, 3}, 3},
      {"largest number", {largest, 0, largest, 64}, 3},
      {"word boundaries", {63, 64, 127, 128, 0, 63}, 5},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vessa_profile::count_distinct(c.values), c.expected);
  }
}

TEST(AddSample, CountsATileOnceThoughItsSamplesComeInSeveralRuns) {
  // A report may list one physical tile more than once: tiles 5, 6, 5. Counting the runs a group
  // meets would give three tiles where there are two.
  const auto gemm = step_sample(ProfileStepKind::Compute, "gemm", "op", 0, 0, {});
  const auto conv = step_sample(ProfileStepKind::Compute, "conv", "op", 0, 0, {});
  vessa_profile::GroupTable groups;
  const Query query;
  for (const std::uint32_t tile : {5U, 6U, 5U}) {
    groups.add_sample(query, tile, gemm, 0, 1);
    groups.add_sample(query, tile, conv, 1, 1);
    groups.add_sample(query, tile, gemm, 2, 1);
  }
  groups.add_sample(query, 7, conv, 0, 1);
  const Finished finished = finalize(groups);
  EXPECT_EQ(finished.at("gemm").tile_count, 2U);
  EXPECT_EQ(finished.at("conv").tile_count, 3U);
}

}  // namespace
