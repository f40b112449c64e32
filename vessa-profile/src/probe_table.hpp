// The engine's one hash table: open addressing with linear probing (Knuth, TAOCP vol. 3, 6.4,
// algorithm L) over a power-of-two number of slots, kept at most half full so that probes stay
// short and always end. It serves the query's group index and phase numbering and calibration's
// key index; each keeps in its slots what a lookup compares, so that most lookups read one slot.
//
// A slot is a small value whose `number` field is 0 while the slot is free and the key's number,
// from 1, once used. The table never removes a key.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "word_at.hpp"

namespace vessa_profile {

// 64-bit multipliers with good avalanche, from MurmurHash3's finaliser.
inline constexpr std::uint64_t hash_multiplier = 0xff51afd7ed558ccdULL;
inline constexpr std::uint64_t second_hash_multiplier = 0xc4ceb9fe1a85ec53ULL;

// Mixes two words into a hash whose every bit depends on both, with two multiplications that
// run side by side.
[[gnu::always_inline]] inline std::uint64_t mix(std::uint64_t first,
                                                std::uint64_t second) noexcept {
  const std::uint64_t hash = first * hash_multiplier ^ second * second_hash_multiplier;
  return hash ^ hash >> 29U;
}

// A hash of a text, a word at a time and inline: the engine hashes short texts (group names, keys
// of a few dozen bytes), for which a call into a general-purpose string hash costs more than this.
inline std::uint64_t hash_text(std::string_view text) noexcept {
  const std::size_t size = text.size();
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (size >= sizeof(std::uint64_t)) {
    for (std::size_t at = 0; at + sizeof(std::uint64_t) < size; at += sizeof(std::uint64_t)) {
      first = (first ^ word_at<std::uint64_t>(text, at)) * hash_multiplier;
      first ^= first >> 32U;
    }
    last = word_at<std::uint64_t>(text, size - sizeof(std::uint64_t));
  } else {
    for (const char c : text) last = last << 8U | static_cast<unsigned char>(c);
  }
  // The size joins after the words, so that it cannot cancel a difference in the first word.
  return mix(first ^ size, last);
}

template <typename Slot>
class ProbeTable {
 public:
  // Slots for this many keys before the first growth.
  static constexpr std::size_t initial_slots = 16;

  ProbeTable() = default;

  // The used slot that `matches` recognises among those probed from `hash`'s home slot, or else
  // the free slot where the key belongs. The reference is valid until the next insertion.
  template <typename Matches>
  [[gnu::always_inline]] Slot& find(std::uint64_t hash, Matches matches) noexcept {
    for (std::size_t i = home_slot(hash);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.number == 0 || matches(slot)) return slot;
    }
  }

  // Stores `slot`, a new key's, in `free`, the slot that find returned for its `hash`; when the
  // key would leave the table more than half full, the table first doubles (placing its keys by
  // `hash_of(stored slot)`) and the key goes where it belongs then. Returns the stored slot.
  template <typename HashOf>
  Slot& insert(Slot& free, std::uint64_t hash, const Slot& slot, HashOf hash_of) {
    assert(free.number == 0 && slot.number != 0);
    Slot* target = &free;
    if (2 * (used_ + 1) > slots_.size()) {
      grow(hash_of);
      target = &find(hash, [](const Slot&) { return false; });
    }
    *target = slot;
    ++used_;
    return *target;
  }

  // Keys stored.
  [[nodiscard]] std::size_t size() const noexcept { return used_; }

  // Every slot, free ones included, in table order (which depends on the hashes).
  [[nodiscard]] std::span<const Slot> slots() const noexcept { return slots_; }

 private:
  // The top bits of hash * 2^64 / golden ratio (Fibonacci hashing, Knuth, TAOCP vol. 3, 6.4), which
  // spreads even keys that differ only in their low bits, such as tile numbers.
  [[nodiscard]] std::size_t home_slot(std::uint64_t hash) const noexcept {
    constexpr std::uint64_t golden = 0x9e3779b97f4a7c15ULL;
    return static_cast<std::size_t>((hash * golden) >> shift_);
  }

  // Doubles the slots. Happens a few times per table, so it stays out of line.
  template <typename HashOf>
  [[gnu::noinline]] void grow(HashOf hash_of) {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    --shift_;
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number != 0) find(hash_of(slot), [](const Slot&) { return false; }) = slot;
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(initial_slots);
  // 64 - log2(slots_.size()): a hash's top bits, shifted down by this much, give its home slot.
  unsigned shift_ = 64 - static_cast<unsigned>(std::countr_zero(initial_slots));
  // slots_.size() - 1.
  std::size_t mask_ = initial_slots - 1;
  std::size_t used_ = 0;
};

}  // namespace vessa_profile
