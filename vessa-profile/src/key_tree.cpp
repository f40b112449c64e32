#include "key_tree.hpp"

#include <algorithm>
#include <cassert>

namespace vessa_profile {
namespace {

std::uint32_t number_of(TreeLink link) noexcept { return static_cast<std::uint32_t>(link); }

std::uint32_t position_of(TreeLink link) noexcept {
  return static_cast<std::uint32_t>(link >> 32U);
}

bool is_leaf(TreeLink link) noexcept { return (number_of(link) & leaf_bit) != 0; }

TreeLink leaf_link(std::uint32_t key) noexcept { return key | leaf_bit; }

// The key number of a leaf link.
std::uint32_t key_of(TreeLink leaf) noexcept { return number_of(leaf) & ~leaf_bit; }

TreeLink node_link(std::uint32_t node, std::uint32_t position) noexcept {
  return TreeLink{position} << 32U | node;
}

// The digit at position `at`, or 0 past the end, read without a branch: past the end the text's
// closing 00 byte stands in.
unsigned digit_at(std::string_view text, std::uint32_t at) noexcept {
  const std::size_t byte = std::min<std::size_t>(at / 2, text.size());
  const auto value = static_cast<unsigned char>(text.data()[byte]);
  return (value >> (at % 2 == 0 ? 4U : 0U)) & 0xfU;
}

// A key below `link`: the first one in order. Every key below a node shares the digits before the
// node's, so any of them serves where the probe's own digit leads nowhere.
std::uint32_t some_key_below(const KeyTree& tree, TreeLink link) noexcept {
  while (!is_leaf(link)) {
    for (const TreeLink child : tree.nodes[number_of(link)].child) {
      if (child != no_child) {
        link = child;
        break;
      }
    }
  }
  return key_of(link);
}

// One step of a search: the child of the node that `link` names for the probe's digit, or a key
// below the node when no key has that digit there.
TreeLink step(const KeyTree& tree, TreeLink link, std::string_view probe) noexcept {
  const TreeLink next = tree.nodes[number_of(link)].child[digit_at(probe, position_of(link))];
  return next != no_child ? next : leaf_link(some_key_below(tree, link));
}

// Adds `probe`, which differs from every stored key, and returns its key number. `nearest` is
// where the search for it ended, a key sharing the longest prefix with it: the first digit where
// the two differ is where the probe branches off from every key on that path.
std::uint32_t insert_key(KeyTree& tree, std::string_view probe, std::uint32_t nearest) {
  assert(key_count(tree) < leaf_bit - 1);
  const std::uint32_t number = key_count(tree);
  tree.texts.append(probe).push_back('\0');
  tree.starts.push_back(tree.texts.size());
  if (number == 0) {
    tree.root = leaf_link(number);
    return number;
  }
  const std::string_view other = key_text(tree, nearest);
  std::uint32_t digit = 0;
  while (digit_at(other, digit) == digit_at(probe, digit)) ++digit;
  const unsigned value = digit_at(probe, digit);

  // Descend past the nodes that test earlier digits; the probe joins the node that tests its
  // digit, or a new node goes where the walk stops.
  TreeLink* where = &tree.root;
  while (!is_leaf(*where) && position_of(*where) < digit) {
    where = &tree.nodes[number_of(*where)].child[digit_at(probe, position_of(*where))];
  }
  if (!is_leaf(*where) && position_of(*where) == digit) {
    TreeLink& slot = tree.nodes[number_of(*where)].child[value];
    assert(slot == no_child);
    slot = leaf_link(number);
    return number;
  }
  KeyTree::Children node;
  node.child.fill(no_child);
  node.child[value] = leaf_link(number);
  // The keys below `where` share their digits up to the new node's, so any of them tells on
  // which side they go.
  node.child[digit_at(key_text(tree, some_key_below(tree, *where)), digit)] = *where;
  *where = node_link(static_cast<std::uint32_t>(tree.nodes.size()), digit);
  // Only now may the node list grow: `where` may point into it.
  tree.nodes.push_back(node);
  return number;
}

}  // namespace

std::uint32_t key_number(KeyTree& tree, std::string_view probe) {
  if (key_count(tree) == 0) return insert_key(tree, probe, 0);
  std::uint32_t nearest = 0;
  nearest_keys(tree, std::span(&probe, 1), std::span(&nearest, 1));
  return key_text(tree, nearest) == probe ? nearest : insert_key(tree, probe, nearest);
}

void nearest_keys(const KeyTree& tree, std::span<const std::string_view> probes,
                  std::span<std::uint32_t> ends) noexcept {
  assert(key_count(tree) != 0 && ends.size() >= probes.size());
  constexpr std::size_t width = 16;
  for (std::size_t first = 0; first < probes.size(); first += width) {
    const std::size_t count = std::min(width, probes.size() - first);
    std::array<TreeLink, width> links;
    links.fill(tree.root);
    for (bool walking = true; walking;) {
      walking = false;
      for (std::size_t i = 0; i < count; ++i) {
        if (is_leaf(links[i])) continue;
        links[i] = step(tree, links[i], probes[first + i]);
        walking = true;
      }
    }
    for (std::size_t i = 0; i < count; ++i) ends[first + i] = key_of(links[i]);
  }
}

std::vector<std::uint32_t> keys_in_order(const KeyTree& tree) {
  std::vector<std::uint32_t> order;
  if (key_count(tree) == 0) return order;
  order.reserve(key_count(tree));
  std::vector<TreeLink> pending{tree.root};
  while (!pending.empty()) {
    const TreeLink at = pending.back();
    pending.pop_back();
    if (is_leaf(at)) {
      order.push_back(key_of(at));
      continue;
    }
    // Larger digits wait below smaller ones.
    const auto& child = tree.nodes[number_of(at)].child;
    for (auto next = child.rbegin(); next != child.rend(); ++next) {
      if (*next != no_child) pending.push_back(*next);
    }
  }
  return order;
}

}  // namespace vessa_profile
