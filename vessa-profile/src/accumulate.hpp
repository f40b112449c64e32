// Group keys and the running state of each group during one query.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/grouping.hpp"
#include "vessa_profile/query.hpp"
#include "word_at.hpp"

namespace vessa_profile {

// One added sample: its busy interval [start, start + length) on the common timeline, whose
// length is the sample's duration. Offsets are below 2^32, so two 32-bit fields hold what an
// Interval holds in half the room.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t length = 0;

  friend bool operator==(const Span&, const Span&) = default;
};

// The state of one group: the state -> add -> finalize pattern's state. While samples are added
// only the group's creation is recorded here (its dimensions and first offset); every sample goes
// to the table's arrivals, and distribute_arrivals fills in the rest at finalize.
struct Accumulator {
  // Samples added.
  std::uint64_t sample_count = 0;
  // Sum of the durations.
  std::uint64_t work_cycles = 0;
  // Smallest offset added.
  std::uint64_t first_offset = 0;
  // Largest end offset added.
  std::uint64_t last_offset = 0;
  // Longest duration added.
  std::uint32_t longest = 0;
  // Every added sample's span, in the order added.
  std::vector<Span> spans;
  // The distinct physical tiles and the distinct (phase, epoch) pairs of the added samples:
  // counted once, at finalize, rather than kept as sets.
  std::uint64_t tile_count = 0;
  std::uint64_t phase_count = 0;
  // The dimension entries of the sample that created the group.
  std::map<std::string, std::string> dimensions;
};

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

// Hashes names so that a group can be found by a string_view without building a std::string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

// Four 4-byte words of a text of 4 to 16 bytes that together cover it (see four_words), as two
// 64-bit halves.
struct TextWords {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

// Whether a text has 4 to 16 bytes, the sizes four_words serves.
inline bool four_word_size(std::size_t size) noexcept { return size - 4 <= 12; }

// The four words of a text of 4 to 16 bytes, at 0, s, 2s and size - 4 with s = 3/8 of
// (size - 4), rounded down: no gap between two words is wider than a word, so they cover every
// byte, and two texts of one size are equal exactly when their four words are. One path serves
// every such size, where a branch on the size would be mispredicted among names of mixed lengths.
inline TextWords four_words(std::string_view text) noexcept {
  const std::size_t size = text.size();
  const std::size_t step = (size - 4) * 3 / 8;
  return {
      word_at<std::uint32_t>(text, 0) | std::uint64_t{word_at<std::uint32_t>(text, step)} << 32U,
      word_at<std::uint32_t>(text, 2 * step) | std::uint64_t{word_at<std::uint32_t>(text, size - 4)}
                                                   << 32U};
}

// An open-addressing table with linear probing over a power-of-two number of slots, kept at most
// half full so that probes stay short and always end. A slot with number 0 is free. Its size is
// kept as the shift and mask a probe needs, so that a lookup computes neither.
template <typename Slot>
struct ProbeTable {
  std::vector<Slot> slots = std::vector<Slot>(16);
  // 64 - log2(slots.size()): a hash's top bits, shifted down by this much, give its first slot.
  unsigned shift = 60;
  // slots.size() - 1.
  std::size_t mask = 15;
};

// One entry of the phase numbering: an open-addressing table keyed by a (phase, epoch) pair as
// phase * 2^32 + epoch. 16 bytes, so that a table of a few hundred entries stays in the
// first-level cache.
struct NumberedSlot {
  std::uint64_t key = 0;
  // The key's number, from 1; 0 marks a free slot.
  std::uint32_t number = 0;
};

// One entry of the group index: a group's identity in three words that a lookup compares in the
// entry itself, without reading the group's name, and the group's position.
struct GroupSlot {
  // A text of 4 to 16 bytes: its four words (see four_words), which tell it apart exactly. A number
  // identity: the number and 0. Any other text: a hash of it and 1, so a match is confirmed
  // against the group's name.
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  // The text's size; 0 for a number.
  std::uint32_t size = 0;
  // One more than the group's position in GroupTable::created; 0 marks a free slot.
  std::uint32_t number = 0;
};

// Numbers the (phase, epoch) pairs of one query's matched samples 1, 2, 3, ... in order of first
// sight, so that a group can count its distinct pairs in a bitset at finalize. Consecutive samples
// of a tile mostly share their pair, so most samples cost one comparison with the last pair.
struct PhaseNumbers {
  ProbeTable<NumberedSlot> slots;
  // Numbers handed out.
  std::uint32_t count = 0;
  // The pair numbered last; its number is 0 before the first.
  NumberedSlot last;
};

// One matched sample as add_sample records it, until finalize hands it to its group.
struct Arrival {
  // The group's position in GroupTable::created.
  std::uint32_t group = 0;
  // The phase number of the sample's (phase, epoch) pair.
  std::uint32_t phase = 0;
  Span span;
};

// Frees the raw storage of a block of arrivals.
struct FreeArrivals {
  void operator()(Arrival* items) const noexcept { ::operator delete(items); }
};
using ArrivalStorage = std::unique_ptr<Arrival[], FreeArrivals>;

// A block of arrivals, allocated at its capacity and never moved.
struct ArrivalBlock {
  ArrivalStorage items;
  std::size_t capacity = 0;
};

// Where the samples of one physical tile begin among the arrivals.
struct TileRun {
  // Counted over all blocks of arrivals.
  std::uint32_t first_arrival = 0;
  std::uint32_t tile = 0;
};

// The groups of one query. A matched sample finds its group through `index` by one hash of its
// identity and no name built, or, under a grouping by number, without a probe when it joins the
// group of the sample added just before it. Its span is then appended to one list for all groups,
// `arrivals`: a sequential write per sample, where appending to the group's own list would write to
// one of many places and grow many lists. distribute_arrivals hands the arrivals to the groups at
// finalize.
struct GroupTable {
  // Group name to accumulator: owns the groups. Its nodes never move, so `created` may point to
  // the accumulators and `identities` view the names. Its iteration order never reaches a result.
  std::unordered_map<std::string, Accumulator, NameHash, std::equal_to<>> by_name;
  // The groups in order of creation.
  std::vector<Accumulator*> created;
  // Their identities, in the same order. For text identities a view of the group's name in the
  // table, so the table refers to nothing outside itself.
  std::vector<GroupIdentity> identities;
  // The entries of the groups, by identity.
  ProbeTable<GroupSlot> index;
  // Under a grouping by number, the entry of the group that received the last sample; free
  // before the first.
  GroupSlot last;
  // The numbers behind every group's `phases`.
  PhaseNumbers phase_numbers;
  // Every matched sample not yet handed to its group, in the order added, in blocks that never
  // move: growing adds a block instead of copying every arrival into a larger list. Every block
  // but the last is full; the last is filled up to `next`.
  std::vector<ArrivalBlock> arrivals;
  // Where the next arrival goes, and the end of the last block.
  Arrival* next = nullptr;
  Arrival* block_end = nullptr;
  // Arrivals recorded so far, over all blocks.
  std::uint32_t arrival_count = 0;
  // The tile of the last arrival, above any 32-bit tile before the first.
  std::uint64_t last_tile = std::uint64_t{1} << 32U;
  // A run starts with every arrival whose tile differs from the one before it.
  std::vector<TileRun> tile_runs;
  // By group position: the arrivals of each group, counted as they come.
  std::vector<std::uint32_t> arrived;
};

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

// Adds one matched sample to its group, creating the group on first sight. `offset` (below 2^32,
// as every timeline offset) and `duration` are the ones the sample was matched with. Allocates
// only when it creates a group or a container grows.
void add_sample(GroupTable& groups, const Query& query, std::uint32_t tile,
                const vessa_package::CycleSample& sample, std::uint64_t offset,
                std::uint32_t duration);

// The number of distinct values in the list, which it may reorder. A bitset over 0 to the largest
// value when that needs no more words than the list has values (tile and phase numbers are
// dense), otherwise a sort and a count of the runs.
[[nodiscard]] std::uint64_t count_distinct(std::vector<std::uint32_t>& values);

// Hands every arrival to its group, once, after the last sample: fills the groups' spans in the
// order the samples were added, brings their counts, sums and extremes up to date, counts their
// distinct tiles and phases, and releases the arrivals. O(arrivals + groups * phase numbers / 64);
// each group's span list is allocated once, at its final size.
void distribute_arrivals(GroupTable& groups);

}  // namespace vessa_profile
