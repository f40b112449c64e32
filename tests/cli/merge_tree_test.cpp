// The tree of merges that pools many partials: whatever the sizes and number of the partials, it
// gives the partial that merging them one by one gives.
#include "merge_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vessa_cli {
namespace {

using vessa_profile::PartialCalibration;

// A partial of `reports` made-up reports, numbered from `first`, with counts under a few of five
// kernels.
PartialCalibration made_up(std::uint64_t first, std::size_t reports, std::mt19937& random) {
  PartialCalibration partial;
  partial.clock_hz = 1'000'000;
  for (std::size_t i = 0; i < reports; ++i) partial.reports.push_back({first + i, 7});
  for (const char* kernel : {"add", "conv", "gemm", "relu", "softmax"}) {
    if (random() % 3 == 0) continue;
    std::vector<std::uint32_t> counts(1 + random() % 40);
    for (auto& count : counts) count = static_cast<std::uint32_t>(random() % 1000);
    std::ranges::sort(counts);
    partial.keys.push_back({{kernel, {{"block", std::to_string(random() % 2)}}}, counts});
  }
  std::ranges::sort(partial.keys, {}, &vessa_profile::PartialKey::key);
  return partial;
}

TEST(MergeTree, GivesThePartialOfMergingOneByOne) {
  std::mt19937 random(5);
  for (const std::vector<std::size_t>& sizes :
       std::vector<std::vector<std::size_t>>{{},
                                             {1},
                                             {1, 1, 1, 1, 1, 1, 1, 1},
                                             {1, 1, 3, 1, 2, 5, 1, 1, 1, 4, 1, 2, 1},
                                             {9, 1, 1, 0, 2, 30, 1}}) {
    MergeTree tree;
    PartialCalibration one_by_one;
    std::uint64_t next_report = 0;
    for (const std::size_t size : sizes) {
      auto partial = made_up(next_report, size, random);
      if (size == 0) partial = {};
      next_report += size;
      ASSERT_FALSE(vessa_profile::merge_partials(one_by_one, partial));
      tree.add(std::move(partial));
    }
    EXPECT_EQ(tree.take(), one_by_one) << sizes.size() << " partials";
    EXPECT_EQ(tree.take(), PartialCalibration{});
  }
}

}  // namespace
}  // namespace vessa_cli
