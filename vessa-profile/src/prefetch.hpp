// Prefetches of the cache lines that a pass over the samples will read shortly, so that the
// memory reads overlap the work on the samples before them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vessa_package/report.hpp"

namespace vessa_profile {

// How many samples ahead of the one in hand a pass prefetches a sample's lines.
inline constexpr std::size_t sample_prefetch_distance = 16;
// How many samples ahead a pass prefetches a step's metadata entries: nearer than the sample
// itself, whose line holding the entries' address has then been prefetched already.
inline constexpr std::size_t metadata_prefetch_distance = 8;
// How many cache lines from the start of a step's metadata entries a pass prefetches.
inline constexpr std::uintptr_t metadata_prefetch_lines = 4;

// Prefetches the cache lines of the sample sample_prefetch_distance places after `sample`, which
// may lie past the end of its list (a prefetch never faults). Samples lie next to each other, so a
// line every 64 bytes of each sample covers the whole list. A pass that reads only a few fields of
// each sample (about 150 bytes) touches one or two of its three lines, a gapped pattern that the
// processor's own prefetching follows poorly; prefetching every line keeps the read a stream.
inline void prefetch_sample_ahead(const vessa_package::CycleSample& sample) noexcept {
  const std::uintptr_t ahead =
      reinterpret_cast<std::uintptr_t>(&sample) + sample_prefetch_distance * sizeof(sample);
  for (std::uintptr_t line = 0; line < sizeof(sample); line += 64) {
    // An address, not a pointer into the list: it may lie past the list's end, where pointer
    // arithmetic would be undefined, and a prefetch never reads it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    __builtin_prefetch(reinterpret_cast<const void*>(ahead + line));
  }
}

// Prefetches the cache lines of the step's metadata entries, which every step allocates apart
// from the samples. A fixed window of metadata_prefetch_lines lines, whatever the count of
// entries: a loop over the entries' lines would end on a mispredicted branch at a different count
// from step to step, and steps mostly carry a few entries, allocated next to those of the steps
// around them, so lines past the end are mostly wanted soon anyway. A prefetch of an address that
// holds nothing, a null one included, is dropped without a fault.
inline void prefetch_metadata(const vessa_package::ProfileStep& step) noexcept {
  const auto entries = reinterpret_cast<std::uintptr_t>(step.metadata.data());
  for (std::uintptr_t line = 0; line < metadata_prefetch_lines * 64; line += 64) {
    // As above: lines past the entries are addresses that a prefetch never reads.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    __builtin_prefetch(reinterpret_cast<const void*>(entries + line));
  }
}

}  // namespace vessa_profile
