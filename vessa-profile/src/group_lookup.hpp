// The per-sample path of accumulation: finding a sample's group, numbering its (phase, epoch)
// pair and recording its arrival. Inline, so that a query's pass over millions of samples pays no
// call per sample; what happens once per group, pair or block of arrivals is out of line.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "accumulate.hpp"
#include "vessa_profile/sample.hpp"
#include "word_at.hpp"

namespace vessa_profile {

// The group names of a sample without a kernel and of a step without the grouping's metadata entry.
inline constexpr std::string_view no_kernel = "(no kernel)";
inline constexpr std::string_view missing_value = "(missing)";

// The metadata name that the query groups by; empty when it names none.
inline std::string_view metadata_key(const Query& query) noexcept {
  return query.metadata_key ? std::string_view(*query.metadata_key) : std::string_view();
}

// The value of the first entry named `key`, or "(missing)".
inline std::string_view metadata_value(const vessa_package::ProfileStep& step,
                                       std::string_view key) noexcept {
  const auto found =
      std::ranges::find_if(step.metadata, [&](const auto& entry) { return entry.name == key; });
  return found == step.metadata.end() ? missing_value : std::string_view(found->value);
}

// `text`, or `otherwise` when `text` is empty, chosen without a branch: about half the samples of a
// report have no kernel, in no predictable order, and a mispredicted branch per sample would cost
// more than the rest of finding its group.
inline std::string_view text_or(std::string_view text, std::string_view otherwise) noexcept {
  const std::uintptr_t keep = std::uintptr_t{0} - std::uintptr_t{!text.empty()};
  const auto data = reinterpret_cast<std::uintptr_t>(text.data());
  const auto other = reinterpret_cast<std::uintptr_t>(otherwise.data());
  return {reinterpret_cast<const char*>(other ^ ((data ^ other) & keep)),
          otherwise.size() ^ ((text.size() ^ otherwise.size()) & keep)};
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
    return {text_or(step.kernel, no_kernel), 0};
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

// The slot where the probe for `hash` starts: the top bits of hash * 2^64 / golden ratio
// (Fibonacci hashing, Knuth, TAOCP vol. 3, 6.4), which spreads even keys that differ only in their
// low bits, such as tile numbers.
template <typename Slot>
std::size_t home_slot(const ProbeTable<Slot>& table, std::uint64_t hash) noexcept {
  constexpr std::uint64_t golden = 0x9e3779b97f4a7c15ULL;
  return static_cast<std::size_t>((hash * golden) >> table.shift);
}

inline constexpr std::uint64_t first_multiplier = 0xff51afd7ed558ccdULL;  // MurmurHash3's finaliser
inline constexpr std::uint64_t second_multiplier = 0xc4ceb9fe1a85ec53ULL;

// Linear probing (Knuth, TAOCP vol. 3, 6.4, algorithm L): the slot that `holds_key` recognises,
// or else the free slot where the key belongs.
template <typename Slot, typename HoldsKey>
[[gnu::always_inline]] inline Slot& probe(ProbeTable<Slot>& table, std::uint64_t hash,
                                          HoldsKey holds_key) noexcept {
  for (std::size_t i = home_slot(table, hash);; i = (i + 1) & table.mask) {
    Slot& slot = table.slots[i];
    if (slot.number == 0 || holds_key(slot)) return slot;
  }
}

// A hash of a text of fewer than 4 or more than 16 bytes, a word at a time and inline: group names
// are short, and a call into the library's general-purpose string hash costs more than hashing
// them here.
inline std::uint64_t text_hash(std::string_view text) noexcept {
  const std::size_t size = text.size();
  std::uint64_t first = size;
  std::uint64_t second = 0;
  if (size > 16) {
    for (std::size_t at = 0; at + 16 < size; at += 8) {
      first = (first ^ word_at<std::uint64_t>(text, at)) * first_multiplier;
      first ^= first >> 32U;
    }
    second = word_at<std::uint64_t>(text, size - 16) ^ word_at<std::uint64_t>(text, size - 8) << 1U;
  } else {
    for (const char c : text) second = second << 8U | static_cast<unsigned char>(c);
  }
  const std::uint64_t hash = first * first_multiplier ^ second * second_multiplier;
  return hash ^ hash >> 29U;
}

// Where a group's entry lies in the index: a hash of its words, whose two multiplications run
// side by side.
[[gnu::always_inline]] inline std::uint64_t slot_hash(const GroupSlot& slot) noexcept {
  const std::uint64_t hash =
      (slot.low ^ slot.size) * first_multiplier ^ slot.high * second_multiplier;
  return hash ^ hash >> 29U;
}

// Whether two entries hold the same words, compared in one test rather than three.
[[gnu::always_inline]] inline bool same_words(const GroupSlot& left,
                                              const GroupSlot& right) noexcept {
  return ((left.low ^ right.low) | (left.high ^ right.high) | (left.size ^ right.size)) == 0;
}

// The index entry of an identity under `Grouping`, its number still 0. Number and text identities
// never meet in one query, and an empty text is not the number 0.
template <GroupBy Grouping>
[[gnu::always_inline]] inline GroupSlot slot_of(const GroupIdentity& identity) noexcept {
  if constexpr (numbered_grouping<Grouping>) return {identity.number, 0, 0, 0};
  const auto size = static_cast<std::uint32_t>(identity.text.size());
  if (four_word_size(size)) {
    const TextWords words = four_words(identity.text);
    return {words.low, words.high, size, 0};
  }
  return {text_hash(identity.text), 1, size, 0};
}

// Whether an entry's words are a hash, which equal words do not settle.
[[gnu::always_inline]] inline bool hashed(const GroupSlot& slot) noexcept {
  return slot.high == 1 && !four_word_size(slot.size);
}

// Whether the used `slot` holds the group of `identity`, whose entry is `wanted`.
[[gnu::always_inline]] inline bool holds(const GroupTable& table, const GroupSlot& slot,
                                         const GroupSlot& wanted,
                                         const GroupIdentity& identity) noexcept {
  if (!same_words(slot, wanted)) return false;
  return !hashed(wanted) || table.identities[slot.number - 1].text == identity.text;
}

// Numbers `pair`, new to `numbers`, whose free slot the probe found at `found`; returns its number.
std::uint32_t number_pair(PhaseNumbers& numbers, std::uint64_t pair, NumberedSlot& found);

// The number of the step's (phase, epoch) pair, numbered on first sight.
[[gnu::always_inline]] inline std::uint32_t phase_number(PhaseNumbers& numbers,
                                                         const vessa_package::ProfileStep& step) {
  const std::uint64_t pair = std::uint64_t{step.phase} << 32U | step.epoch;
  if (numbers.last.number != 0 && numbers.last.key == pair) return numbers.last.number;
  NumberedSlot& slot =
      probe(numbers.slots, pair, [&](const NumberedSlot& s) { return s.key == pair; });
  if (slot.number == 0) return number_pair(numbers, pair, slot);
  numbers.last = slot;
  return slot.number;
}

// Creates the group of `identity`, first seen in `sample`, whose index entry `wanted` of `hash`
// belongs in the free slot `found`, and returns its position.
std::uint32_t create_group(GroupTable& table, const Query& query, std::uint32_t tile,
                           const vessa_package::CycleSample& sample, std::uint64_t offset,
                           const GroupIdentity& identity, GroupSlot wanted, std::uint64_t hash,
                           GroupSlot& found);

// The position of the sample's group in `created`; its accumulator is created (with `offset` as
// its first offset) on first sight.
template <GroupBy Grouping>
[[gnu::always_inline]] inline std::uint32_t find_group(GroupTable& table, const Query& query,
                                                       std::uint32_t tile,
                                                       const vessa_package::CycleSample& sample,
                                                       std::uint64_t offset) {
  const GroupIdentity identity = identity_as<Grouping>(query, tile, sample);
  const GroupSlot wanted = slot_of<Grouping>(identity);
  // Consecutive samples of a tile mostly share their kind, phase and tile, so a number identity is
  // first compared with the last sample's group. Consecutive samples mostly differ in kernel,
  // operation and metadata value, and that comparison, mostly failing, costs more than it saves.
  if (numbered_grouping<Grouping> && table.last.number != 0 &&
      holds(table, table.last, wanted, identity)) {
    return table.last.number - 1;
  }
  const std::uint64_t hash = slot_hash(wanted);
  GroupSlot& found = probe(table.index, hash,
                           [&](const GroupSlot& s) { return holds(table, s, wanted, identity); });
  if (found.number == 0) {
    return create_group(table, query, tile, sample, offset, identity, wanted, hash, found);
  }
  if constexpr (numbered_grouping<Grouping>) table.last = found;
  return found.number - 1;
}

// Starts a new block of arrivals.
void add_block(GroupTable& table);

// Records an arrival after the last one.
[[gnu::always_inline]] inline void append(GroupTable& table, const Arrival& arrival) {
  if (table.next == table.block_end) add_block(table);
  *table.next++ = arrival;
  assert(table.arrival_count < std::numeric_limits<std::uint32_t>::max());
  ++table.arrival_count;
}

// add_sample for a query whose group_by is `Grouping`, which a pass over many samples decides
// once rather than per sample.
template <GroupBy Grouping>
[[gnu::always_inline]] inline void add_sample_as(GroupTable& groups, const Query& query,
                                                 std::uint32_t tile,
                                                 const vessa_package::CycleSample& sample,
                                                 std::uint64_t offset, std::uint32_t duration) {
  assert(query.group_by == Grouping);
  assert(offset <= std::numeric_limits<std::uint32_t>::max());
  const std::uint32_t position = find_group<Grouping>(groups, query, tile, sample, offset);
  ++groups.arrived[position];
  if (groups.last_tile != tile) {
    groups.tile_runs.push_back({groups.arrival_count, tile});
    groups.last_tile = tile;
  }
  append(groups, {position,
                  phase_number(groups.phase_numbers, sample.step),
                  {static_cast<std::uint32_t>(offset), duration}});
}

}  // namespace vessa_profile
