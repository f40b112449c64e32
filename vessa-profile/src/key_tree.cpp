#include "key_tree.hpp"

#include <cassert>

namespace vessa_profile {
namespace {

// The digit at position `at` (see KeyTree::digits), or 0 past the end.
unsigned digit_at(std::string_view text, std::uint32_t at) noexcept {
  const std::size_t byte = at / 2;
  if (byte >= text.size()) return 0;
  const auto value = static_cast<unsigned char>(text[byte]);
  return (at % 2 == 0 ? value >> 4U : value) & 0xfU;
}

bool is_leaf(std::uint32_t at) noexcept { return (at & leaf_bit) != 0; }

// A key below `at`: the first one in order. Every key below a node shares the digits before the
// node's, so any of them serves where the probe's own digit leads nowhere.
std::uint32_t some_key_below(const KeyTree& tree, std::uint32_t at) noexcept {
  while (!is_leaf(at)) {
    for (const std::uint32_t child : tree.nodes[at].child) {
      if (child != no_child) {
        at = child;
        break;
      }
    }
  }
  return at & ~leaf_bit;
}

// One step of a search: the child of node `at` for the probe's digit, or a key below the node
// when no key has that digit there.
std::uint32_t step(const KeyTree& tree, std::uint32_t at, std::string_view probe) noexcept {
  const std::uint32_t next = tree.nodes[at].child[digit_at(probe, tree.digits[at])];
  return next != no_child ? next : some_key_below(tree, at) | leaf_bit;
}

// Adds `probe`, which differs from every stored key, and returns its key number. `nearest` is
// where the search for it ended, a key sharing the longest prefix with it: the first digit where
// the two differ is where the probe branches off from every key on that path.
std::uint32_t insert_key(KeyTree& tree, std::string_view probe, std::uint32_t nearest) {
  assert(tree.keys.size() < leaf_bit - 1);
  const auto number = static_cast<std::uint32_t>(tree.keys.size());
  tree.keys.emplace_back(probe);
  if (number == 0) {
    tree.root = number | leaf_bit;
    return number;
  }
  const std::string_view other = tree.keys[nearest];
  std::uint32_t digit = 0;
  while (digit_at(other, digit) == digit_at(probe, digit)) ++digit;
  const unsigned value = digit_at(probe, digit);

  // Descend past the nodes that test earlier digits; the probe joins the node that tests its
  // digit, or a new node goes where the walk stops.
  std::uint32_t* where = &tree.root;
  while (!is_leaf(*where) && tree.digits[*where] < digit) {
    where = &tree.nodes[*where].child[digit_at(probe, tree.digits[*where])];
  }
  if (!is_leaf(*where) && tree.digits[*where] == digit) {
    std::uint32_t& slot = tree.nodes[*where].child[value];
    assert(slot == no_child);
    slot = number | leaf_bit;
    return number;
  }
  KeyTree::Children node;
  node.child.fill(no_child);
  node.child[value] = number | leaf_bit;
  // The keys below `where` share their digits up to the new node's, so any of them tells on
  // which side they go.
  node.child[digit_at(tree.keys[some_key_below(tree, *where)], digit)] = *where;
  *where = static_cast<std::uint32_t>(tree.nodes.size());
  // Only now may the node list grow: `where` may point into it.
  tree.nodes.push_back(node);
  tree.digits.push_back(digit);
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
      ends[i] = step(tree, ends[i], probes[i]);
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
      continue;
    }
    // Larger digits wait below smaller ones.
    const auto& child = tree.nodes[at].child;
    for (auto next = child.rbegin(); next != child.rend(); ++next) {
      if (*next != no_child) pending.push_back(*next);
    }
  }
  return order;
}

}  // namespace vessa_profile
