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

// A reference from one place in the tree to the next: the low half a node number, or a key number
// marked with leaf_bit; for a node, the high half the position of the digit it tests (see
// KeyTree). Carrying the position beside the node number lets a search pick the probe's digit
// before the node itself has arrived from memory.
using TreeLink = std::uint64_t;

// Marks a key number among the node numbers.
inline constexpr std::uint32_t leaf_bit = std::uint32_t{1} << 31U;
// A child slot that holds nothing.
inline constexpr TreeLink no_child = ~TreeLink{0};

// The distinct keys seen so far, as a radix tree over 4-bit digits (each byte's high half, then
// its low half; digit position p is byte p / 2) that keeps only the nodes where keys part: the
// crit-bit tree of D. J. Bernstein with sixteen ways instead of two, so a search passes about a
// quarter as many nodes. Each node tests the first digit at which the keys below it differ; a
// search reads only those digits of the probe, choosing a child by indexing rather than by a
// branch on a comparison, ends at a stored key that shares the longest prefix with the probe, and
// compares the two texts once. Walking the tree with children in digit order visits the keys in
// ascending byte order (bytes as unsigned values).
//
// Bytes past the end of a key read as 0, so no key may equal another one extended by zero bytes;
// a key that ends on a nonzero byte satisfies this. Every text the tree reads, probe or key, must
// be followed by a readable 00 byte, as a std::string's text is: reading it in place of the bytes
// past the end keeps the search free of a branch on the length.
struct KeyTree {
  // The children of one node, by the value of the tested digit; no_child where no key has that
  // value. A search reads one of the two cache lines.
  struct alignas(128) Children {
    std::array<TreeLink, 16> child{};
  };
  std::vector<Children> nodes;
  // The keys by key number, in order of first sight, back to back, each followed by a 00 byte:
  // key k spans [starts[k], starts[k + 1] - 1). Packed, they take fewer cache lines than a string
  // each, and a search's final comparison reads one place instead of two.
  std::string texts;
  std::vector<std::size_t> starts{0};
  TreeLink root = 0;
};

// How many keys the tree holds.
inline std::uint32_t key_count(const KeyTree& tree) noexcept {
  return static_cast<std::uint32_t>(tree.starts.size() - 1);
}

// The text of key `number`, which is followed by a readable 00 byte.
inline std::string_view key_text(const KeyTree& tree, std::uint32_t number) noexcept {
  const std::size_t start = tree.starts[number];
  return {tree.texts.data() + start, tree.starts[number + 1] - 1 - start};
}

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
