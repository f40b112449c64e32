// Group keys and the groups of one query while its samples are added.
//
// GroupTable takes the matched samples one at a time and finishes into every group's figures.
// Its per-sample path (add_as) is inline, so that a pass over millions of samples pays no call
// per sample; what happens once per group, (phase, epoch) pair or block of arrivals is out of
// line.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "group_figures.hpp"
#include "probe_table.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"
#include "vessa_profile/sample.hpp"
#include "word_at.hpp"

namespace vessa_profile {

// ---- Group keys ---------------------------------------------------------------------------------

// The group names of a sample without a kernel and of a step without the grouping's metadata entry.
inline constexpr std::string_view no_kernel = "(no kernel)";
inline constexpr std::string_view missing_value = "(missing)";

// What tells the groups of one query apart, read off a sample without building its name. For
// kernel, operation and metadata groups it is the group name itself (a view into the sample or
// of a constant text); for kind, phase and tile groups a number, which is formatted into a name
// only when its group is created. Equal identities mean equal group names and the other way round.
struct GroupIdentity {
  std::string_view text;
  std::uint64_t number = 0;

  friend bool operator==(const GroupIdentity&, const GroupIdentity&) = default;
};

// The identity of the group of `sample` (held by physical tile `tile`) under the query's group_by
// and metadata_key. Allocates nothing.
[[nodiscard]] GroupIdentity group_identity(const Query& query, std::uint32_t tile,
                                           const vessa_package::CycleSample& sample) noexcept;

// A group's name and dimension entries.
struct GroupKey {
  std::string name;
  std::map<std::string, std::string> dimensions;
};

// The group of `sample` (held by physical tile `tile`) under the query's group_by and
// metadata_key, as freshly owned values.
[[nodiscard]] GroupKey group_key(const Query& query, std::uint32_t tile,
                                 const vessa_package::CycleSample& sample);

// Room for the longest formatted name, "phase 4294967295/4294967295".
using NameBuffer = std::array<char, 32>;

// The group name of `sample`, as group_key would give it, without allocating: the view refers
// into the sample, into `buffer`, or to a constant text.
[[nodiscard]] std::string_view group_name(const Query& query, std::uint32_t tile,
                                          const vessa_package::CycleSample& sample,
                                          NameBuffer& buffer) noexcept;

// The metadata name that the query groups by; empty when it names none.
inline std::string_view metadata_key(const Query& query) noexcept {
  return query.metadata_key ? std::string_view(*query.metadata_key) : std::string_view();
}

// The value of the first entry named `key`, or "(missing)".
inline std::string_view metadata_value(const vessa_package::ProfileStep& step,
                                       std::string_view key) noexcept {
  for (const auto& entry : step.metadata) {
    if (entry.name == key) return entry.value;
  }
  return missing_value;
}

// Whether `Grouping` tells groups apart by a number rather than a text.
template <GroupBy Grouping>
inline constexpr bool numbered_grouping =
    Grouping == GroupBy::Kind || Grouping == GroupBy::Phase || Grouping == GroupBy::Tile;

// Calls `work` with std::integral_constant<GroupBy, G> for G = `group_by`, so that code made once
// per grouping is chosen by this one switch. A value outside the enumeration calls nothing and
// gives a value-initialised result.
template <typename Work>
decltype(auto) with_grouping(GroupBy group_by, Work&& work) {
  using Result = decltype(work(std::integral_constant<GroupBy, GroupBy::Kind>{}));
  switch (group_by) {
    case GroupBy::Kind:
      return work(std::integral_constant<GroupBy, GroupBy::Kind>{});
    case GroupBy::Kernel:
      return work(std::integral_constant<GroupBy, GroupBy::Kernel>{});
    case GroupBy::Operation:
      return work(std::integral_constant<GroupBy, GroupBy::Operation>{});
    case GroupBy::Phase:
      return work(std::integral_constant<GroupBy, GroupBy::Phase>{});
    case GroupBy::Tile:
      return work(std::integral_constant<GroupBy, GroupBy::Tile>{});
    case GroupBy::Metadata:
      return work(std::integral_constant<GroupBy, GroupBy::Metadata>{});
  }
  if constexpr (!std::is_void_v<Result>) return Result{};
}

// The identity of the sample's group under `Grouping`, the query's group_by.
template <GroupBy Grouping>
[[gnu::always_inline]] inline GroupIdentity identity_as(
    const Query& query, std::uint32_t tile, const vessa_package::CycleSample& sample) noexcept {
  const auto& step = sample.step;
  if constexpr (Grouping == GroupBy::Kind) {
    return {{}, static_cast<std::uint64_t>(kind_of(sample))};
  } else if constexpr (Grouping == GroupBy::Kernel) {
    // The pointer and the size chosen apart, as plain values, so that the compiler selects them
    // with conditional moves: about half the samples of a report have no kernel, in no
    // predictable order, and a branch would be mispredicted.
    const bool none = step.kernel.empty();
    const char* const data = none ? no_kernel.data() : step.kernel.data();
    const std::size_t size = none ? no_kernel.size() : step.kernel.size();
    return {{data, size}, 0};
  } else if constexpr (Grouping == GroupBy::Operation) {
    return {step.operation, 0};
  } else if constexpr (Grouping == GroupBy::Phase) {
    return {{}, std::uint64_t{step.phase} << 32U | step.epoch};
  } else if constexpr (Grouping == GroupBy::Tile) {
    return {{}, tile};
  } else {
    return {metadata_value(step, metadata_key(query)), 0};
  }
}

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

// ---- The numbering of (phase, epoch) pairs ------------------------------------------------------

// Numbers the (phase, epoch) pairs of one query's matched samples 1, 2, 3, ... in order of first
// sight, so that a group can count its distinct pairs in a bitset when it finishes. Consecutive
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

// ---- The arrivals
// --------------------------------------------------------------------------------

// One matched sample as the table records it, until it finishes. Trivially constructible, so that
// the log's blocks are allocated without being cleared: every arrival is written before it is read.
struct Arrival {
  // The group's position, in order of creation.
  std::uint32_t group;
  // The number of the sample's (phase, epoch) pair.
  std::uint32_t phase;
  std::uint32_t start;
  std::uint32_t length;
  // The step's kind, for pictures that tell work from waiting whatever the grouping.
  StepKind kind;
};
static_assert(std::is_trivially_default_constructible_v<Arrival>);

// Where the arrivals of one physical tile begin.
struct TileRun {
  // Counted from the first arrival.
  std::uint64_t first_arrival = 0;
  std::uint32_t tile = 0;
};

// Every matched sample in the order added: a sequential write per sample, where appending to each
// group's own list would write to one of many places and grow many lists. Kept in blocks that
// never move, so that growing adds a block rather than copying every arrival. Invariants: every
// block but the last is full, and the last is filled up to `next_`; tile runs start at
// increasing arrivals, the first at 0, and a run starts with every arrival whose tile differs from
// the one before it.
class ArrivalLog {
 public:
  // Records an arrival from physical tile `tile` after the last one.
  [[gnu::always_inline]] void append(std::uint32_t tile, const Arrival& arrival) {
    if (last_tile_ != tile) {
      runs_.push_back({count_, tile});
      last_tile_ = tile;
    }
    if (next_ == block_end_) add_block();
    *next_++ = arrival;
    ++count_;
  }

  // Arrivals recorded.
  [[nodiscard]] std::uint64_t size() const noexcept { return count_; }

  [[nodiscard]] const std::vector<TileRun>& runs() const noexcept { return runs_; }

  // Calls `visit(tile, arrivals)` for every stretch of consecutive arrivals of one physical tile
  // within one block, in order.
  template <typename Visit>
  void for_each_stretch(Visit visit) const {
    std::size_t run = 0;
    std::uint32_t tile = 0;
    std::uint64_t position = 0;
    for (const Block& block : blocks_) {
      const Arrival* at = block.items.get();
      const Arrival* const end = &block == &blocks_.back() ? next_ : at + block.capacity;
      while (at != end) {
        if (run < runs_.size() && runs_[run].first_arrival == position) tile = runs_[run++].tile;
        const std::uint64_t next_run = run < runs_.size() ? runs_[run].first_arrival : count_;
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(end - at), next_run - position));
        visit(tile, std::span<const Arrival>(at, count));
        at += count;
        position += count;
      }
    }
  }

 private:
  struct Block {
    std::unique_ptr<Arrival[]> items;
    std::size_t capacity = 0;
  };

  // Starts a new block, larger than the one before.
  void add_block();

  std::vector<Block> blocks_;
  // Where the next arrival goes, and the end of the last block.
  Arrival* next_ = nullptr;
  Arrival* block_end_ = nullptr;
  std::uint64_t count_ = 0;
  // The tile of the last arrival, above any 32-bit tile before the first.
  std::uint64_t last_tile_ = std::uint64_t{1} << 32U;
  std::vector<TileRun> runs_;
};

// What a finished group table hands on: its groups and the log of their arrivals.
struct FinishedTable {
  // In order of creation: an arrival's `group` is a position in this list.
  std::vector<FinishedGroup> groups;
  ArrivalLog arrivals;
};

// ---- The group table
// -----------------------------------------------------------------------------

// The groups of one query. A matched sample finds its group through an index keyed by its
// identity, with no name built, or, under a grouping by number, without a probe when it joins the
// group of the sample added just before it. Its span goes to the arrival log; finish() scatters
// the arrivals to the groups.
class GroupTable {
 public:
  // Adds one matched sample to its group, creating the group on first sight. `offset` (below
  // 2^32, as every timeline offset) and `duration` are the ones the sample was matched with.
  // Allocates only when it creates a group or a list grows.
  void add(const Query& query, std::uint32_t tile, const vessa_package::CycleSample& sample,
           std::uint64_t offset, std::uint32_t duration);

  // add for a query whose group_by is `Grouping`, which a pass over many samples decides once
  // rather than per sample.
  template <GroupBy Grouping>
  [[gnu::always_inline]] void add_as(const Query& query, std::uint32_t tile,
                                     const vessa_package::CycleSample& sample, std::uint64_t offset,
                                     std::uint32_t duration) {
    assert(query.group_by == Grouping);
    assert(offset <= std::numeric_limits<std::uint32_t>::max());
    const std::uint32_t position = find_group<Grouping>(query, tile, sample);
    ++arrived_[position];
    arrivals_.append(tile, {position, phases_.number_of(sample.step),
                            static_cast<std::uint32_t>(offset), duration, kind_of(sample)});
  }

  // Groups created so far.
  [[nodiscard]] std::size_t size() const noexcept { return groups_.size(); }

  // Every group in order of creation, with its figures, and the arrival log, for stages that read
  // the matched samples again. Consumes the table. O(arrivals + groups * phase pairs / 64); each
  // group's span list is allocated once, at its final size.
  [[nodiscard]] FinishedTable finish() &&;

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
  ArrivalLog arrivals_;
  // By group position: the arrivals of each group, counted as they come.
  std::vector<std::uint64_t> arrived_;
};

}  // namespace vessa_profile
