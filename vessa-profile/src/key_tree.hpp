// An ordered set of byte strings, searched without a comparison per level: the index of
// calibration keys.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vessa_profile {

// Marks a key number among the tree's node numbers.
inline constexpr std::uint32_t leaf_bit = std::uint32_t{1} << 31U;
// A child slot that holds nothing.
inline constexpr std::uint32_t no_child = ~std::uint32_t{0};

// The distinct keys seen so far, as a radix tree over 4-bit digits (each byte's high half, then
// its low half) that keeps only the nodes where keys part: the crit-bit tree of D. J. Bernstein
// with sixteen ways instead of two, so a search passes about a quarter as many nodes. Each node
// tests the first digit at which the keys below it differ; a search reads only those digits of the
// probe, choosing a child by indexing rather than by a branch on a comparison, ends at a stored key
// that shares the longest prefix with the probe, and compares the two texts once. Walking the
// tree with children in digit order visits the keys in ascending byte order (bytes as unsigned
// values).
//
// Bytes past the end of a key read as 0, so no key may equal another one extended by zero bytes;
// a key that ends on a nonzero byte satisfies this.
struct KeyTree {
  // The children of one node, by the value of the tested digit: node numbers, or key numbers
  // marked with leaf_bit; no_child where no key has that value. One cache line each.
  struct alignas(64) Children {
    std::array<std::uint32_t, 16> child{};
  };
  // By node number: the position of the tested digit (twice the byte's position, plus 1 for its
  // low half), and the node's children. Apart, so that a node takes exactly one cache line.
  std::vector<std::uint32_t> digits;
  std::vector<Children> nodes;
  // The keys by key number, in order of first sight.
  std::vector<std::string> keys;
  std::uint32_t root = 0;
};

// The number of `probe`, a new one (the count of keys before it) when the tree does not hold it
// yet. O(length of the probe) plus, for a new key, one more walk from the root.
[[nodiscard]] std::uint32_t key_number(KeyTree& tree, std::string_view probe);

// Walks the searches for several probes side by side and stores in `ends[i]` the number of the
// stored key at which the search for `probes[i]` ends: probe i is in the tree exactly when it
// equals that key. One search is a chain of dependent loads, each waiting for the node before it;
// walking a few at once overlaps their waits. The tree is not empty, and `ends` is at least as long
// as `probes`.
void nearest_keys(const KeyTree& tree, std::span<const std::string_view> probes,
                  std::span<std::uint32_t> ends) noexcept;

// The key numbers in ascending byte order of their keys.
[[nodiscard]] std::vector<std::uint32_t> keys_in_order(const KeyTree& tree);

}  // namespace vessa_profile
