// Counts the bytes that the process holds through the global operator new, so that a benchmark can
// measure how much memory one call needs on top of its input. Linking allocation_counter.cpp into
// an executable replaces the global allocation functions of that executable.
#pragma once

#include <cstddef>

namespace vessa_bench {

// Bytes held now: allocated through operator new and not yet freed.
[[nodiscard]] std::size_t allocated_bytes() noexcept;

// The most bytes held at once since the last reset_peak.
[[nodiscard]] std::size_t peak_bytes() noexcept;

// Starts a new peak from the bytes held now.
void reset_peak() noexcept;

}  // namespace vessa_bench
