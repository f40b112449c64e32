#include "accumulate.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <limits>
#include <span>
#include <utility>

#include "group_lookup.hpp"
#include "word_at.hpp"

namespace vessa_profile {
namespace {

// Doubles the table; `hash_of` places the keys already there. Happens a few times per query, so
// it stays out of line.
template <typename Slot, typename HashOf>
[[gnu::noinline]] void grow(ProbeTable<Slot>& table, HashOf hash_of) {
  ProbeTable<Slot> larger{std::vector<Slot>(2 * table.slots.size()), table.shift - 1,
                          2 * table.mask + 1};
  for (const Slot& slot : table.slots) {
    if (slot.number != 0) probe(larger, hash_of(slot), [](const Slot&) { return false; }) = slot;
  }
  table = std::move(larger);
}

// The free slot `found` for a new key of `hash`, or another after the table has doubled, should
// `keys` + 1 keys leave it more than half full. Only a new key pays for the check.
template <typename Slot, typename HashOf>
Slot& free_slot(ProbeTable<Slot>& table, Slot& found, std::uint64_t hash, std::size_t keys,
                HashOf hash_of) {
  if (2 * (keys + 1) <= table.slots.size()) return found;
  grow(table, hash_of);
  return probe(table, hash, [](const Slot&) { return false; });
}

// Writes `value` in plain decimal at `out` and returns the end.
char* write_decimal(char* out, char* limit, std::uint32_t value) noexcept {
  return std::to_chars(out, limit, value).ptr;
}

std::string decimal(std::uint32_t value) {
  NameBuffer buffer{};
  return {buffer.data(), write_decimal(buffer.data(), buffer.data() + buffer.size(), value)};
}

// Per group: where its next span, listed phase and listed tile go, in lists grown to their
// final size (a tile list to room for a tile per run the group can meet, and one more); the
// tile of its last arrival (above any 32-bit tile before the first) and the runs it has met;
// and its running figures, kept here, beside each other, rather than in the accumulators.
struct Cursor {
  Span* span = nullptr;
  std::uint32_t* phase = nullptr;
  std::uint64_t* phase_row = nullptr;
  std::uint32_t* tile = nullptr;
  std::uint64_t last_tile = std::uint64_t{1} << 32U;
  std::uint64_t runs_met = 0;
  std::uint64_t work_cycles = 0;
  std::uint64_t first_offset = 0;
  std::uint64_t last_offset = 0;
  std::uint32_t longest = 0;
};

// Hands every arrival to its group's cursor, in order, a stretch of one tile's arrivals at a
// time. Made for each way of counting distinct phases and tiles, so that the loop asks neither.
template <bool PhaseRows, bool RunsDistinct>
void hand_over(const GroupTable& groups, std::vector<Cursor>& cursors) {
  const std::vector<TileRun>& runs = groups.tile_runs;
  // The tile runs start at increasing arrivals, one run per arrival at most, the first at 0.
  std::size_t run = 0;
  std::uint32_t tile = 0;
  std::uint32_t position = 0;
  for (const ArrivalBlock& block : groups.arrivals) {
    const Arrival* at = block.items.get();
    const Arrival* const end =
        at == groups.arrivals.back().items.get() ? groups.next : at + block.capacity;
    while (at != end) {
      if (run < runs.size() && runs[run].first_arrival == position) tile = runs[run++].tile;
      const std::uint32_t next_run =
          run < runs.size() ? runs[run].first_arrival : groups.arrival_count;
      const auto count =
          std::min<std::size_t>(static_cast<std::size_t>(end - at), next_run - position);
      for (const Arrival& arrival : std::span(at, count)) {
        Cursor& cursor = cursors[arrival.group];
        const Span span = arrival.span;
        *cursor.span++ = span;
        if constexpr (PhaseRows) {
          cursor.phase_row[arrival.phase / 64] |= std::uint64_t{1} << (arrival.phase % 64);
        } else {
          *cursor.phase++ = arrival.phase;
        }
        // Counted, and listed where needed, without a branch on whether the tile is new to the
        // group, which would be mispredicted whenever groups interleave: the listed tile is
        // written every time and kept only when new.
        const bool new_tile = cursor.last_tile != tile;
        cursor.runs_met += std::uint64_t{new_tile};
        if constexpr (!RunsDistinct) {
          *cursor.tile = tile;
          cursor.tile += std::size_t{new_tile};
        }
        cursor.last_tile = tile;
        cursor.work_cycles += span.length;
        cursor.first_offset = std::min<std::uint64_t>(cursor.first_offset, span.start);
        cursor.last_offset = std::max(cursor.last_offset, std::uint64_t{span.start} + span.length);
        cursor.longest = std::max(cursor.longest, span.length);
      }
      at += count;
      position += static_cast<std::uint32_t>(count);
    }
  }
}

}  // namespace

std::uint32_t number_pair(PhaseNumbers& numbers, std::uint64_t pair, NumberedSlot& found) {
  assert(numbers.count < std::numeric_limits<std::uint32_t>::max());
  NumberedSlot& slot = free_slot(numbers.slots, found, pair, numbers.count,
                                 [](const NumberedSlot& s) { return s.key; });
  slot = {pair, ++numbers.count};
  numbers.last = slot;
  return slot.number;
}

std::uint32_t create_group(GroupTable& table, const Query& query, std::uint32_t tile,
                           const vessa_package::CycleSample& sample, std::uint64_t offset,
                           const GroupIdentity& identity, GroupSlot wanted, std::uint64_t hash,
                           GroupSlot& found) {
  // The name is built once per group. Identities and names correspond one to one, so the name is
  // new too.
  GroupKey key = group_key(query, tile, sample);
  const auto [node, created] = table.by_name.try_emplace(std::move(key.name));
  assert(created);
  Accumulator& group = node->second;
  group.dimensions = std::move(key.dimensions);
  group.first_offset = offset;
  assert(table.created.size() < std::numeric_limits<std::uint32_t>::max() - 1);
  const auto position = static_cast<std::uint32_t>(table.created.size());
  table.created.push_back(&group);
  table.arrived.push_back(0);
  // A text identity is the group name: refer to the table's copy rather than into the sample.
  table.identities.push_back(
      {identity.text.empty() ? std::string_view() : std::string_view(node->first),
       identity.number});
  wanted.number = position + 1;
  free_slot(table.index, found, hash, position, slot_hash) = wanted;
  table.last = wanted;
  return position;
}

// Blocks double from a few pages up to a megabyte, so a narrow query keeps little spare room and a
// wide one allocates a block per 65,536 samples.
void add_block(GroupTable& table) {
  constexpr std::size_t first_block = 256;
  constexpr std::size_t largest_block = 65536;
  auto& blocks = table.arrivals;
  const std::size_t capacity =
      blocks.empty() ? first_block : std::min(2 * blocks.back().capacity, largest_block);
  // Raw storage: arrivals are written before they are read, so a block is not cleared first.
  blocks.push_back(
      {ArrivalStorage(static_cast<Arrival*>(::operator new(capacity * sizeof(Arrival)))),
       capacity});
  table.next = blocks.back().items.get();
  table.block_end = table.next + capacity;
}

std::uint64_t count_distinct(std::vector<std::uint32_t>& values) {
  if (values.empty()) return 0;
  const std::uint32_t largest = std::ranges::max(values);
  if (largest / 64 < values.size()) {
    std::vector<std::uint64_t> seen(largest / 64 + 1);
    std::uint64_t count = 0;
    for (const std::uint32_t value : values) {
      const std::uint64_t bit = std::uint64_t{1} << (value % 64);
      std::uint64_t& word = seen[value / 64];
      count += (word & bit) == 0 ? 1 : 0;
      word |= bit;
    }
    return count;
  }
  std::ranges::sort(values);
  return static_cast<std::uint64_t>(std::ranges::unique(values).begin() - values.begin());
}

GroupIdentity group_identity(const Query& query, std::uint32_t tile,
                             const vessa_package::CycleSample& sample) noexcept {
  return with_grouping(query.group_by, [&](auto grouping) {
    return identity_as<decltype(grouping)::value>(query, tile, sample);
  });
}

std::string_view group_name(const Query& query, std::uint32_t tile,
                            const vessa_package::CycleSample& sample, NameBuffer& buffer) noexcept {
  const auto& step = sample.step;
  char* const begin = buffer.data();
  char* const limit = buffer.data() + buffer.size();
  switch (query.group_by) {
    case GroupBy::Kind:
      return kind_name(sample);
    case GroupBy::Kernel:
    case GroupBy::Operation:
    case GroupBy::Metadata:
      return group_identity(query, tile, sample).text;
    case GroupBy::Phase: {
      constexpr std::string_view prefix = "phase ";
      char* out = std::ranges::copy(prefix, begin).out;
      out = write_decimal(out, limit, step.phase);
      *out++ = '/';
      out = write_decimal(out, limit, step.epoch);
      return {begin, out};
    }
    case GroupBy::Tile: {
      constexpr std::string_view prefix = "tile ";
      char* out = std::ranges::copy(prefix, begin).out;
      out = write_decimal(out, limit, tile);
      return {begin, out};
    }
  }
  return {};
}

GroupKey group_key(const Query& query, std::uint32_t tile,
                   const vessa_package::CycleSample& sample) {
  NameBuffer buffer{};
  GroupKey key{std::string(group_name(query, tile, sample, buffer)), {}};
  switch (query.group_by) {
    case GroupBy::Kind:
    case GroupBy::Kernel:
    case GroupBy::Operation:
      break;
    case GroupBy::Phase:
      key.dimensions.emplace("phase", decimal(sample.step.phase));
      key.dimensions.emplace("epoch", decimal(sample.step.epoch));
      break;
    case GroupBy::Tile:
      key.dimensions.emplace("physicalTile", decimal(tile));
      break;
    case GroupBy::Metadata:
      key.dimensions.emplace("metadataKey", metadata_key(query));
      key.dimensions.emplace("metadataValue", key.name);
      break;
  }
  return key;
}

void add_sample(GroupTable& groups, const Query& query, std::uint32_t tile,
                const vessa_package::CycleSample& sample, std::uint64_t offset,
                std::uint32_t duration) {
  with_grouping(query.group_by, [&](auto grouping) {
    add_sample_as<decltype(grouping)::value>(groups, query, tile, sample, offset, duration);
  });
}

void distribute_arrivals(GroupTable& groups) {
  const std::size_t group_count = groups.created.size();
  const std::vector<std::uint32_t>& arrived = groups.arrived;
  const std::vector<TileRun>& runs = groups.tile_runs;

  // The distinct phase numbers of each group, as a row of a bitset over the numbers handed out,
  // when all rows together take no more than a word per arrival; otherwise every arrival's number
  // is listed and the list counted.
  const std::size_t row_words = groups.phase_numbers.count / 64 + 1;
  const bool phase_rows = group_count * row_words <= groups.arrival_count;
  std::vector<std::uint64_t> phase_bits(phase_rows ? group_count * row_words : 0);
  std::vector<std::vector<std::uint32_t>> phase_lists(phase_rows ? 0 : group_count);

  // A group's distinct tiles are the runs it meets when no physical tile has two runs, as in a
  // report that lists each tile once; otherwise each group lists the tile of every run it meets,
  // and the list is counted.
  std::vector<std::uint32_t> run_tiles(runs.size());
  std::ranges::transform(runs, run_tiles.begin(), &TileRun::tile);
  const bool runs_distinct = count_distinct(run_tiles) == runs.size();
  std::vector<std::vector<std::uint32_t>> tile_lists(runs_distinct ? 0 : group_count);

  std::vector<Cursor> cursors(group_count);
  for (std::size_t g = 0; g < group_count; ++g) {
    Accumulator& group = *groups.created[g];
    Cursor& cursor = cursors[g];
    group.sample_count = arrived[g];
    group.spans.resize(arrived[g]);
    cursor.span = group.spans.data();
    if (phase_rows) {
      cursor.phase_row = phase_bits.data() + g * row_words;
    } else {
      phase_lists[g].resize(arrived[g]);
      cursor.phase = phase_lists[g].data();
    }
    if (!runs_distinct) {
      tile_lists[g].resize(std::min<std::size_t>(arrived[g], runs.size()) + 1);
      cursor.tile = tile_lists[g].data();
    }
    cursor.first_offset = group.first_offset;
  }

  if (phase_rows && runs_distinct) {
    hand_over<true, true>(groups, cursors);
  } else if (phase_rows) {
    hand_over<true, false>(groups, cursors);
  } else if (runs_distinct) {
    hand_over<false, true>(groups, cursors);
  } else {
    hand_over<false, false>(groups, cursors);
  }

  for (std::size_t g = 0; g < group_count; ++g) {
    Accumulator& group = *groups.created[g];
    const Cursor& cursor = cursors[g];
    group.work_cycles = cursor.work_cycles;
    group.first_offset = cursor.first_offset;
    group.last_offset = cursor.last_offset;
    group.longest = cursor.longest;
    if (runs_distinct) {
      group.tile_count = cursor.runs_met;
    } else {
      auto& listed = tile_lists[g];
      listed.resize(static_cast<std::size_t>(cursor.tile - listed.data()));
      group.tile_count = count_distinct(listed);
    }
    if (phase_rows) {
      group.phase_count = 0;
      for (std::size_t w = 0; w < row_words; ++w) {
        group.phase_count += static_cast<std::uint64_t>(std::popcount(cursor.phase_row[w]));
      }
    } else {
      group.phase_count = count_distinct(phase_lists[g]);
    }
  }
  groups.arrivals = std::vector<ArrivalBlock>();
  groups.next = nullptr;
  groups.block_end = nullptr;
  groups.arrival_count = 0;
  groups.last_tile = std::uint64_t{1} << 32U;
  std::ranges::fill(groups.arrived, 0);
  groups.tile_runs = {};
}

}  // namespace vessa_profile
