#include "key_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vessa_profile::KeyTree;

// Keys in the shape the tree is given: each ends on the byte 01, so none is another extended by
// zero bytes. They part in a high or a low half-byte, early or late, on bytes above 7F, and some
// are prefixes of others up to the closing byte. More than sixteen, so that one batch of searches
// spans two walks side by side.
std::vector<std::string> awkward_keys() {
  using namespace std::string_literals;
  return {
      "gemm\x00\x01"s,
      "gemm\x01"s,
      "gemm_01\x01"s,
      "gemm_02\x01"s,
      "gemm_12\x01"s,
      "gemm_02\x00\x01"
      "block\x00\x01"
      "b1\x01"s,
      "gemm_02\x00\x01"
      "block\x00\x01"
      "b2\x01"s,
      "gemm_02\x00\x01"
      "block\x00\x01"
      "b2\x00\xff\x00\x01"s,
      "a\x01"s,
      "b\x01"s,
      "q\x01"s,
      "\x7f\x01"s,
      "\x80\x01"s,
      "\xff\x01"s,
      "\xff\xff\x01"s,
      "\xf0\x01"s,
      "\x0f\x01"s,
      "\x01"s,
      "conv\x01"s,
      "conv2d\x01"s,
  };
}

// Adds the keys in the given order and checks what the tree gives back.
void check_tree(const std::vector<std::string>& keys) {
  KeyTree tree;
  for (std::uint32_t n = 0; n < keys.size(); ++n) {
    ASSERT_EQ(vessa_profile::key_number(tree, keys[n]), n) << "new key " << n;
  }
  ASSERT_EQ(vessa_profile::key_count(tree), keys.size());
  for (std::uint32_t n = 0; n < keys.size(); ++n) {
    EXPECT_EQ(vessa_profile::key_number(tree, keys[n]), n) << "known key " << n;
    EXPECT_EQ(vessa_profile::key_text(tree, n), keys[n]);
  }

  // A batch of searches ends, for each stored key, at its own number, and for an absent probe at
  // some other key.
  const std::vector<std::string> absent = {"gemm_03\x01", "gemm_0\x01", "\xfe\x01", "conv2\x01",
                                           "z\x01"};
  std::vector<std::string_view> probes(absent.begin(), absent.end());
  probes.insert(probes.end(), keys.begin(), keys.end());
  std::vector<std::uint32_t> ends(probes.size(), vessa_profile::leaf_bit);
  vessa_profile::nearest_keys(tree, probes, ends);
  for (std::size_t i = 0; i < absent.size(); ++i) {
    ASSERT_LT(ends[i], keys.size());
    EXPECT_NE(vessa_profile::key_text(tree, ends[i]), absent[i]);
  }
  for (std::uint32_t n = 0; n < keys.size(); ++n) EXPECT_EQ(ends[absent.size() + n], n);

  // std::string compares its chars as unsigned bytes, as the tree orders them.
  std::vector<std::string> sorted = keys;
  std::ranges::sort(sorted);
  std::vector<std::string> walked;
  for (const std::uint32_t n : vessa_profile::keys_in_order(tree)) walked.push_back(keys[n]);
  EXPECT_EQ(walked, sorted);
}

TEST(KeyTree, NumbersKeysOnFirstSightFindsThemAndWalksThemInByteOrder) {
  std::vector<std::string> keys = awkward_keys();
  {
    SCOPED_TRACE("as listed");
    check_tree(keys);
  }
  {
    SCOPED_TRACE("reversed");
    std::ranges::reverse(keys);
    check_tree(keys);
  }
  {
    SCOPED_TRACE("ascending");
    std::ranges::sort(keys);
    check_tree(keys);
  }
}

TEST(KeyTree, EmptyTreeWalksNothing) {
  const KeyTree tree;
  EXPECT_EQ(vessa_profile::key_count(tree), 0U);
  EXPECT_TRUE(vessa_profile::keys_in_order(tree).empty());
}

}  // namespace
