// The group table: the groups of one query while its matched samples are added, and every group's
// figures once the last one is in.
//
// Table Layout
//
// A group has a number, its position in order of creation, and every structure below names it
// by that number; nothing is removed, so numbers and views of names stay valid for the table's
// life.
//
// - groups_, a deque of Created: the name and dimension entries of each group, by number.
//   Appended only by create_group, which builds the name once per group with group_key.
// - index_, a ProbeTable of IndexSlot: one used slot per group, keyed by the group's identity
//   in three words, so that a lookup compares within the slot and reads no name. A text of 4 to
//   16 bytes is its four words, which tell it apart exactly; a number is itself; any other text
//   is a hash, confirmed against the group's name (holds). A slot's number is the group's number
//   plus one; 0 marks a free slot. Probing and growth live in ProbeTable; find_group and
//   create_group are its only callers.
// - last_: under a grouping by number, a copy of the slot that the previous sample found, tried
//   before the index. A shortcut only: the index always holds the same slot.
// - phases_: numbers the (phase, epoch) pairs 1, 2, 3, ... in order of first sight, so that
//   finalize counts a group's distinct pairs in a bitset row.
// - arrivals_, the arrival log: one arrival per matched sample, in the order added, holding the
//   group's and the pair's numbers, the sample's span and its step's kind; the span's start is an
//   Offset: 32 bits for timeline offsets, which keeps an arrival at 20 bytes, 64 along each tile's
//   execution order (24 bytes).
//   Appended only by add_sample_as.
// - arrived_: by group number, how many arrivals the group has; together they count arrivals_.
//   Kept beside each append, so that finalize allocates each group's span list at its size.
//
// Update, one sample at a time (add_sample; add_sample_as in a pass that fixed its grouping):
// find or create the group, count and log the arrival. Its path is inline, so that a pass over
// millions of samples pays no call per sample; what happens once per group, pair or block of
// arrivals is out of line. Finalize, once (finalize): scatter the arrivals in order to a state
// per group, which sums the distributive figures (work, first and last offsets, longest, distinct
// tiles and pairs) and fills the group's span list for the holistic ones that the summaries
// compute. Tables of two queries are never combined.
#pragma once

#include <cassert>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arrival_log.hpp"
#include "group_figures.hpp"
#include "group_keys.hpp"
#include "probe_table.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"
#include "word_at.hpp"

namespace vessa_profile {

// Four 4-byte words of a text of 4 to 16 bytes that together cover it, as two 64-bit halves.
struct TextWords {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

// Whether a text of `size` bytes has four words.
inline bool has_four_words(std::size_t size) noexcept { return size >= 4 && size <= 16; }

// The four words of a text of 4 to 16 bytes, at 0, s, 2s and size - 4 with s = 3/8 of
// (size - 4), rounded down: no gap between two words is wider than a word, so they cover every
// byte, and two texts of one size are equal exactly when their four words are. One path serves
// every such size, where a branch on the size would be mispredicted among names of mixed lengths.
// nullopt for a text of another size.
inline std::optional<TextWords> four_words(std::string_view text) noexcept {
  const std::size_t size = text.size();
  if (!has_four_words(size)) return std::nullopt;
  const std::size_t step = (size - 4) * 3 / 8;
  return TextWords{
      word_at<std::uint32_t>(text, 0) | std::uint64_t{word_at<std::uint32_t>(text, step)} << 32U,
      word_at<std::uint32_t>(text, 2 * step) | std::uint64_t{word_at<std::uint32_t>(text, size - 4)}
                                                   << 32U};
}

// The number of distinct values in the list, which it may reorder. A bitset over 0 to the largest
// value when that needs no more words than the list has values (tile and phase numbers are
// dense), otherwise a sort and a count of the runs.
[[nodiscard]] std::uint64_t count_distinct(std::vector<std::uint32_t>& values);

// Numbers the (phase, epoch) pairs of one query's matched samples 1, 2, 3, ... in order of first
// sight, so that a group can count its distinct pairs in a bitset when it is finalized. Consecutive
// samples of a tile mostly share their pair, so most samples cost one comparison with the last.
class PhaseNumbers {
 public:
  // The number of the step's pair.
  [[gnu::always_inline]] std::uint32_t number_of(const vessa_package::ProfileStep& step) {
    const std::uint64_t pair = std::uint64_t{step.phase} << 32U | step.epoch;
    if (last_.number != 0 && last_.key == pair) return last_.number;
    Slot& slot = slots_.find(pair, [&](const Slot& s) { return s.key == pair; });
    if (slot.number == 0) return add(pair, slot);
    last_ = slot;
    return slot.number;
  }

  // Pairs numbered so far; the largest number.
  [[nodiscard]] std::uint32_t count() const noexcept {
    return static_cast<std::uint32_t>(slots_.size());
  }

 private:
  // 16 bytes, so that a table of a few hundred pairs stays in the first-level cache.
  struct Slot {
    // phase * 2^32 + epoch.
    std::uint64_t key = 0;
    // From 1; 0 marks a free slot.
    std::uint32_t number = 0;
  };

  // Numbers `pair`, new, whose free slot is `free`.
  std::uint32_t add(std::uint64_t pair, Slot& free);

  ProbeTable<Slot> slots_;
  // The pair numbered last; its number is 0 before the first.
  Slot last_;
};

// What a finalized group table hands on: its groups and the log of their arrivals.
template <typename Offset>
struct BasicFinishedTable {
  // In order of creation: an arrival's `group` is a position in this list.
  std::vector<BasicFinishedGroup<Offset>> groups;
  BasicArrivalLog<Offset> arrivals;
};

// The groups of one query. A matched sample finds its group through an index keyed by its
// identity, with no name built, or, under a grouping by number, without a probe when it joins the
// group of the sample added just before it. Its span goes to the arrival log; finalize() scatters
// the arrivals to the groups. `Offset` holds every offset the table is given: std::uint32_t for
// timeline offsets, std::uint64_t for offsets along each tile's execution order.
template <typename Offset>
class BasicGroupTable {
 public:
  // Adds one matched sample to its group, creating the group on first sight. `offset` (at most
  // the largest Offset) and `duration` are the ones the sample was matched with. Allocates only
  // when it creates a group or a list grows.
  void add_sample(const Query& query, std::uint32_t tile, const vessa_package::CycleSample& sample,
                  std::uint64_t offset, std::uint32_t duration);

  // add_sample for a query whose group_by is `Grouping`, which a pass over many samples decides
  // once rather than per sample.
  template <GroupBy Grouping>
  [[gnu::always_inline]] void add_sample_as(const Query& query, std::uint32_t tile,
                                            const vessa_package::CycleSample& sample,
                                            std::uint64_t offset, std::uint32_t duration) {
    assert(query.group_by == Grouping);
    assert(offset <= std::numeric_limits<Offset>::max());
    const std::uint32_t position = find_group<Grouping>(query, tile, sample);
    ++arrived_[position];
    arrivals_.append(tile, {position, phases_.number_of(sample.step), static_cast<Offset>(offset),
                            duration, kind_of(sample)});
  }

  // Groups created so far.
  [[nodiscard]] std::size_t size() const noexcept { return groups_.size(); }

  // Every group in order of creation, with its figures, and the arrival log, for stages that read
  // the matched samples again. Consumes the table. O(arrivals + groups * phase pairs / 64); each
  // group's span list is allocated once, at its final size.
  [[nodiscard]] BasicFinishedTable<Offset> finalize() &&;

 private:
  // A group's entry in the index: its identity in three words that a lookup compares in the entry
  // itself, without reading the group's name, and its position.
  struct IndexSlot {
    // A text of 4 to 16 bytes: its four words, which tell it apart exactly. A number identity: the
    // number and 0. Any other text: a hash of it and 1, so a match is confirmed against the
    // group's name.
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    // The text's size; 0 for a number.
    std::uint32_t size = 0;
    // One more than the group's position; 0 marks a free slot.
    std::uint32_t number = 0;
  };

  // A group as created: its key. Kept in a deque, which never moves its elements, so that views of
  // the names stay valid.
  struct Created {
    std::string name;
    std::map<std::string, std::string> dimensions;
  };

  [[gnu::always_inline]] static std::uint64_t hash_of(const IndexSlot& slot) noexcept {
    return mix(slot.low ^ slot.size, slot.high);
  }

  // The index entry of an identity under `Grouping`, its number still 0. Number and text
  // identities never meet in one query, and an empty text is not the number 0.
  template <GroupBy Grouping>
  [[gnu::always_inline]] static IndexSlot slot_of(const GroupIdentity& identity) noexcept {
    if constexpr (numbered_grouping<Grouping>) return {identity.number, 0, 0, 0};
    const auto size = static_cast<std::uint32_t>(identity.text.size());
    if (const auto words = four_words(identity.text)) return {words->low, words->high, size, 0};
    return {hash_text(identity.text), 1, size, 0};
  }

  // Whether the used `slot` holds the group of `identity`, whose entry is `wanted`: equal words,
  // and for a hashed text an equal name.
  [[gnu::always_inline]] bool holds(const IndexSlot& slot, const IndexSlot& wanted,
                                    const GroupIdentity& identity) const noexcept {
    const bool same_words =
        ((slot.low ^ wanted.low) | (slot.high ^ wanted.high) | (slot.size ^ wanted.size)) == 0;
    if (!same_words) return false;
    const bool hashed = wanted.high == 1 && !has_four_words(wanted.size);
    return !hashed || groups_[slot.number - 1].name == identity.text;
  }

  // The position of the sample's group; the group is created on first sight.
  template <GroupBy Grouping>
  [[gnu::always_inline]] std::uint32_t find_group(const Query& query, std::uint32_t tile,
                                                  const vessa_package::CycleSample& sample) {
    const GroupIdentity identity = identity_as<Grouping>(query, tile, sample);
    const IndexSlot wanted = slot_of<Grouping>(identity);
    // Consecutive samples of a tile mostly share their kind, phase and tile, so a number identity
    // is first compared with the last sample's group. Consecutive samples mostly differ in kernel,
    // operation and metadata value, and that comparison, mostly failing, costs more than it saves.
    if (numbered_grouping<Grouping> && last_.number != 0 && holds(last_, wanted, identity)) {
      return last_.number - 1;
    }
    const std::uint64_t hash = hash_of(wanted);
    IndexSlot& found =
        index_.find(hash, [&](const IndexSlot& s) { return holds(s, wanted, identity); });
    if (found.number == 0) return create_group(query, tile, sample, wanted, hash, found);
    if constexpr (numbered_grouping<Grouping>) last_ = found;
    return found.number - 1;
  }

  // Creates the group first seen in `sample`, whose index entry `wanted` of `hash` belongs in the
  // free slot `free`, and returns its position.
  std::uint32_t create_group(const Query& query, std::uint32_t tile,
                             const vessa_package::CycleSample& sample, IndexSlot wanted,
                             std::uint64_t hash, IndexSlot& free);

  std::deque<Created> groups_;
  ProbeTable<IndexSlot> index_;
  // Under a grouping by number, the entry of the group that received the last sample; free before
  // the first.
  IndexSlot last_;
  PhaseNumbers phases_;
  BasicArrivalLog<Offset> arrivals_;
  // By group position: the arrivals of each group, counted as they come.
  std::vector<std::uint64_t> arrived_;
};

using GroupTable = BasicGroupTable<std::uint32_t>;
using FinishedTable = BasicFinishedTable<std::uint32_t>;

}  // namespace vessa_profile
