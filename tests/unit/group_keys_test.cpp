/*
 * Puts a table of cases through group_key and group_name and expects the same name from both. The
 * query picks whether the name comes from the sample or from the tile, which is passed beside it.
 * Missing values are covered as well: a missing kernel or metadata entry gives a literal in
 * brackets, but a missing operation gives a plain empty name.
 */
#include "group_keys.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "step_sample.hpp"

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileStepKind;
using vessa_profile::GroupBy;
using vessa_profile::Query;

using Dimensions = std::map<std::string, std::string>;

TEST(GroupKey, NamesAndDimensionsPerGrouping) {
  // "block" occurs twice and one entry has an empty key: a lookup must stop at the first match,
  // giving "7", and a query without a metadata key must find "unnamed". The numbers are phase 12
  // and epoch 3.
  const auto plain = step_sample(ProfileStepKind::Synchronization, "gemm", "matmul 3", 12, 3,
                                 {{"block", "7"}, {"block", "8"}, {"", "unnamed"}});
  const auto bare = step_sample(ProfileStepKind::Compute, "", "", 0, 0, {});
  const struct {
    const char* name;
    GroupBy group_by;
    std::optional<std::string> metadata_key;
    // A temporary bound here, as in the "largest phase" case, lives as long as the array, because
    // the array is initialized with braces.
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
    vessa_profile::NameBuffer buffer{};
    // The buffer is new for each case, so text left by an earlier case cannot show in the name.
    EXPECT_EQ(vessa_profile::group_name(query, c.tile, c.sample, buffer), c.expected_name);
  }
}

}  // namespace
