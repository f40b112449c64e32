#include "group_table.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>

namespace vessa_profile {
namespace {

// Group and pair numbers are 32-bit. Each group or pair a query meets costs it hundreds of bytes,
// so a query that needed this many would run out of memory first; it fails as a container does
// past its largest size.
constexpr std::uint64_t most_numbers = std::numeric_limits<std::uint32_t>::max() - 1;

// A group's running figures while the arrivals are scattered, and where its next span, pair
// number and tile go: in lists grown to their final size (a tile list to room for a tile per run
// the group can meet, and one more).
template <typename Offset>
struct Cursor {
  BasicSpan<Offset>* span = nullptr;
  std::uint32_t* phase = nullptr;
  std::uint64_t* phase_row = nullptr;
  std::uint32_t* tile = nullptr;
  // The tile of its last arrival (above any 32-bit tile before the first), and the runs met.
  std::uint64_t last_tile = std::uint64_t{1} << 32U;
  std::uint64_t runs_met = 0;
  std::uint64_t work_cycles = 0;
  std::uint64_t first_offset = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t last_offset = 0;
  std::uint32_t longest = 0;
};

// Scatters every arrival to its group's cursor, in order, a stretch of one tile's arrivals at a
// time. Made for each way of counting distinct pairs and tiles, so that the loop asks neither.
template <bool PhaseRows, bool RunsDistinct, typename Offset>
void scatter(const BasicArrivalLog<Offset>& arrivals, std::vector<Cursor<Offset>>& cursors) {
  using Entry = BasicArrival<Offset>;
  arrivals.for_each_stretch([&](std::uint32_t tile, std::span<const Entry> stretch) {
    for (const Entry& arrival : stretch) {
      Cursor<Offset>& cursor = cursors[arrival.group];
      const BasicSpan<Offset> span{arrival.start, arrival.length};
      *cursor.span++ = span;
      if constexpr (PhaseRows) {
        cursor.phase_row[arrival.phase / 64] |= std::uint64_t{1} << (arrival.phase % 64);
      } else {
        *cursor.phase++ = arrival.phase;
      }
      // Counted, and listed where needed, without a branch on whether the tile is new to the
      // group, which would be mispredicted whenever groups interleave: the listed tile is written
      // every time and kept only when new.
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
  });
}

}  // namespace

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

std::uint32_t PhaseNumbers::add(std::uint64_t pair, Slot& free) {
  if (slots_.size() >= most_numbers) throw std::length_error("query: too many phase pairs");
  const Slot slot{pair, static_cast<std::uint32_t>(slots_.size() + 1)};
  last_ = slots_.insert(free, pair, slot, [](const Slot& stored) { return stored.key; });
  return slot.number;
}

template <typename Offset>
void BasicGroupTable<Offset>::add_sample(const Query& query, std::uint32_t tile,
                                         const vessa_package::CycleSample& sample,
                                         std::uint64_t offset, std::uint32_t duration) {
  with_grouping(query.group_by, [&](auto grouping) {
    add_sample_as<decltype(grouping)::value>(query, tile, sample, offset, duration);
  });
}

template <typename Offset>
std::uint32_t BasicGroupTable<Offset>::create_group(const Query& query, std::uint32_t tile,
                                                    const vessa_package::CycleSample& sample,
                                                    IndexSlot wanted, std::uint64_t hash,
                                                    IndexSlot& free) {
  if (groups_.size() >= most_numbers) throw std::length_error("query: too many groups");
  // The name is built once per group. Identities and names correspond one to one, so the name is
  // new too.
  GroupKey key = group_key(query, tile, sample);
  groups_.push_back({std::move(key.name), std::move(key.dimensions)});
  arrived_.push_back(0);
  const auto position = static_cast<std::uint32_t>(groups_.size() - 1);
  wanted.number = position + 1;
  last_ = index_.insert(free, hash, wanted, hash_of);
  return position;
}

template <typename Offset>
BasicFinishedTable<Offset> BasicGroupTable<Offset>::finalize() && {
  const std::size_t group_count = groups_.size();
  const std::vector<TileRun>& runs = arrivals_.runs();

  // The distinct pair numbers of each group, as a row of a bitset over the numbers handed out,
  // when all rows together take no more than a word per arrival; otherwise every arrival's number
  // is listed and the list counted.
  const std::size_t row_words = phases_.count() / 64 + 1;
  const bool phase_rows = group_count * row_words <= arrivals_.size();
  std::vector<std::uint64_t> phase_bits(phase_rows ? group_count * row_words : 0);
  std::vector<std::vector<std::uint32_t>> phase_lists(phase_rows ? 0 : group_count);

  // A group's distinct tiles are the runs it meets when no physical tile has two runs, as in a
  // report that lists each tile once; otherwise each group lists the tile of every run it meets,
  // and the list is counted.
  std::vector<std::uint32_t> run_tiles(runs.size());
  std::ranges::transform(runs, run_tiles.begin(), &TileRun::tile);
  const bool runs_distinct = count_distinct(run_tiles) == runs.size();
  std::vector<std::vector<std::uint32_t>> tile_lists(runs_distinct ? 0 : group_count);

  std::vector<BasicFinishedGroup<Offset>> finished(group_count);
  std::vector<Cursor<Offset>> cursors(group_count);
  for (std::size_t g = 0; g < group_count; ++g) {
    BasicFinishedGroup<Offset>& group = finished[g];
    Cursor<Offset>& cursor = cursors[g];
    group.name = std::move(groups_[g].name);
    group.dimensions = std::move(groups_[g].dimensions);
    group.spans.resize(arrived_[g]);
    cursor.span = group.spans.data();
    if (phase_rows) {
      cursor.phase_row = phase_bits.data() + g * row_words;
    } else {
      phase_lists[g].resize(arrived_[g]);
      cursor.phase = phase_lists[g].data();
    }
    if (!runs_distinct) {
      tile_lists[g].resize(std::min<std::size_t>(arrived_[g], runs.size()) + 1);
      cursor.tile = tile_lists[g].data();
    }
  }

  if (phase_rows && runs_distinct) {
    scatter<true, true>(arrivals_, cursors);
  } else if (phase_rows) {
    scatter<true, false>(arrivals_, cursors);
  } else if (runs_distinct) {
    scatter<false, true>(arrivals_, cursors);
  } else {
    scatter<false, false>(arrivals_, cursors);
  }

  for (std::size_t g = 0; g < group_count; ++g) {
    BasicFinishedGroup<Offset>& group = finished[g];
    const Cursor<Offset>& cursor = cursors[g];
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
      for (std::size_t w = 0; w < row_words; ++w) {
        group.phase_count +=
            static_cast<std::uint64_t>(std::popcount(phase_bits[g * row_words + w]));
      }
    } else {
      group.phase_count = count_distinct(phase_lists[g]);
    }
  }
  return {std::move(finished), std::move(arrivals_)};
}

template class BasicGroupTable<std::uint32_t>;
template class BasicGroupTable<std::uint64_t>;

}  // namespace vessa_profile
