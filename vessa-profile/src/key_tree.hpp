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

// The distinct keys seen so far, as a crit-bit tree (a binary radix tree: Morrison's PATRICIA,
// in the form of D. J. Bernstein's crit-bit trees). Each internal node tests the first bit at
// which the keys below it differ. A search reads only those bits of the probe, choosing a child by
// arithmetic rather than by a branch on a comparison, ends at the one stored key the probe can
// equal, and compares the two texts once. Walking the tree left to right visits the keys in
// ascending byte order (bytes as unsigned values).
//
// Bytes past the end of a key read as 0, so no key may equal another one extended by zero bytes;
// a key that ends on a nonzero byte satisfies this.
struct KeyTree {
  struct Node {
    // The position of the tested byte, and that byte's bits other than the tested one.
    std::uint32_t byte = 0;
    std::uint8_t other_bits = 0;
    // Node numbers, or key numbers marked with leaf_bit; child[1] holds the keys with the bit set.
    std::array<std::uint32_t, 2> child{};
  };
  std::vector<Node> nodes;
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
