// The generators' random numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vessa_generator {

// SplitMix64 (Steele, Lea and Flood, "Fast splittable pseudorandom number generators",
// OOPSLA 2014): one word of state, the same sequence on every platform, and statistics far better
// than synthetic profile data needs. Standard distributions are avoided on purpose: their output
// differs between standard libraries.
struct Random {
  std::uint64_t state = 0;
};

inline std::uint64_t next(Random& random) noexcept {
  std::uint64_t z = (random.state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31U);
}

// A number in [0, bound), bound > 0. The modulo bias is far below anything the data could show.
inline std::uint32_t below(Random& random, std::uint32_t bound) noexcept {
  return static_cast<std::uint32_t>(next(random) % bound);
}

// An index into a table of `size` entries, size > 0.
inline std::size_t index_below(Random& random, std::size_t size) noexcept {
  return static_cast<std::size_t>(next(random) % size);
}

// True with the given chance in percent.
inline bool chance(Random& random, std::uint32_t percent) noexcept {
  return below(random, 100) < percent;
}

}  // namespace vessa_generator
