// The arrival log: every matched sample of one query in the order it was added, as the group
// table records it until it is finalized, and as the stages after the summaries read it again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "vessa_profile/sample.hpp"

namespace vessa_profile {

// One matched sample as the table records it, until it is finalized: 20 bytes for a timeline
// offset `start` of 32 bits, 24 for one of 64. Trivially constructible, so that the log's blocks
// are allocated without being cleared: every arrival is written before it is read.
template <typename Offset>
struct BasicArrival {
  // The group's position, in order of creation.
  std::uint32_t group;
  // The number of the sample's (phase, epoch) pair.
  std::uint32_t phase;
  Offset start;
  std::uint32_t length;
  // The step's kind, for pictures that tell work from waiting whatever the grouping.
  StepKind kind;
};

using Arrival = BasicArrival<std::uint32_t>;
static_assert(sizeof(Arrival) == 20 && std::is_trivially_default_constructible_v<Arrival>);
// With 64-bit offsets the kind takes room that alignment leaves spare anyway.
static_assert(sizeof(BasicArrival<std::uint64_t>) == 24);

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
template <typename Offset>
class BasicArrivalLog {
 public:
  using Entry = BasicArrival<Offset>;

  // Records an arrival from physical tile `tile` after the last one.
  [[gnu::always_inline]] void append(std::uint32_t tile, const Entry& arrival) {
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
      const Entry* at = block.items.get();
      const Entry* const end = &block == &blocks_.back() ? next_ : at + block.capacity;
      while (at != end) {
        if (run < runs_.size() && runs_[run].first_arrival == position) tile = runs_[run++].tile;
        const std::uint64_t next_run = run < runs_.size() ? runs_[run].first_arrival : count_;
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(end - at), next_run - position));
        visit(tile, std::span<const Entry>(at, count));
        at += count;
        position += count;
      }
    }
  }

 private:
  struct Block {
    std::unique_ptr<Entry[]> items;
    std::size_t capacity = 0;
  };

  // Starts a new block, larger than the one before.
  void add_block();

  std::vector<Block> blocks_;
  // Where the next arrival goes, and the end of the last block.
  Entry* next_ = nullptr;
  Entry* block_end_ = nullptr;
  std::uint64_t count_ = 0;
  // The tile of the last arrival, above any 32-bit tile before the first.
  std::uint64_t last_tile_ = std::uint64_t{1} << 32U;
  std::vector<TileRun> runs_;
};

using ArrivalLog = BasicArrivalLog<std::uint32_t>;

}  // namespace vessa_profile
