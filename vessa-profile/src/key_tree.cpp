#include "key_tree.hpp"

#include <bit>
#include <cassert>

namespace vessa_profile {
namespace {

// The byte at `at`, or 0 past the end.
unsigned byte_at(std::string_view text, std::size_t at) noexcept {
  return at < text.size() ? static_cast<unsigned char>(text[at]) : 0U;
}

// 1 when the probe has the node's bit set: adding 1 to the other bits carries into bit 8 exactly
// then.
unsigned direction(const KeyTree::Node& node, std::string_view probe) noexcept {
  return (1U + (node.other_bits | byte_at(probe, node.byte))) >> 8U;
}

bool is_leaf(std::uint32_t at) noexcept { return (at & leaf_bit) != 0; }

// Adds `probe`, which differs from every stored key, and returns its key number. `nearest` is
// where the search for it ended: the first bit where the two differ is where the probe branches
// off from every key on that path.
std::uint32_t insert_key(KeyTree& tree, std::string_view probe, std::uint32_t nearest) {
  assert(tree.keys.size() < leaf_bit);
  const auto number = static_cast<std::uint32_t>(tree.keys.size());
  tree.keys.emplace_back(probe);
  if (number == 0) {
    tree.root = number | leaf_bit;
    return number;
  }
  const std::string_view other = tree.keys[nearest];
  std::uint32_t byte = 0;
  while (byte_at(other, byte) == byte_at(probe, byte)) ++byte;
  const unsigned highest = std::bit_floor(byte_at(other, byte) ^ byte_at(probe, byte));
  KeyTree::Node node{byte, static_cast<std::uint8_t>(~highest & 0xffU), {}};
  const unsigned side = direction(node, probe);

  // Descend past the nodes that test earlier bits; the new node goes where the walk stops.
  std::uint32_t* where = &tree.root;
  while (!is_leaf(*where)) {
    KeyTree::Node& below = tree.nodes[*where];
    if (below.byte > node.byte || (below.byte == node.byte && below.other_bits > node.other_bits)) {
      break;
    }
    where = &below.child[direction(below, probe)];
  }
  node.child[side] = number | leaf_bit;
  node.child[1 - side] = *where;
  *where = static_cast<std::uint32_t>(tree.nodes.size());
  // Only now may the node list grow: `where` may point into it.
  tree.nodes.push_back(node);
  return number;
}

}  // namespace

std::uint32_t key_number(KeyTree& tree, std::string_view probe) {
  if (tree.keys.empty()) return insert_key(tree, probe, 0);
  std::uint32_t nearest = 0;
  nearest_keys(tree, std::span(&probe, 1), std::span(&nearest, 1));
  return tree.keys[nearest] == probe ? nearest : insert_key(tree, probe, nearest);
}

void nearest_keys(const KeyTree& tree, std::span<const std::string_view> probes,
                  std::span<std::uint32_t> ends) noexcept {
  assert(!tree.keys.empty() && ends.size() >= probes.size());
  for (std::size_t i = 0; i < probes.size(); ++i) ends[i] = tree.root;
  for (bool walking = true; walking;) {
    walking = false;
    for (std::size_t i = 0; i < probes.size(); ++i) {
      if (is_leaf(ends[i])) continue;
      const KeyTree::Node& node = tree.nodes[ends[i]];
      ends[i] = node.child[direction(node, probes[i])];
      walking = true;
    }
  }
  for (std::size_t i = 0; i < probes.size(); ++i) ends[i] &= ~leaf_bit;
}

std::vector<std::uint32_t> keys_in_order(const KeyTree& tree) {
  std::vector<std::uint32_t> order;
  if (tree.keys.empty()) return order;
  order.reserve(tree.keys.size());
  std::vector<std::uint32_t> pending{tree.root};
  while (!pending.empty()) {
    const std::uint32_t at = pending.back();
    pending.pop_back();
    if (is_leaf(at)) {
      order.push_back(at & ~leaf_bit);
    } else {
      // The right subtree waits below the left one.
      pending.push_back(tree.nodes[at].child[1]);
      pending.push_back(tree.nodes[at].child[0]);
    }
  }
  return order;
}

}  // namespace vessa_profile
