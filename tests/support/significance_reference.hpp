// Plain reference implementations of the rank test and the Hodges-Lehmann shift, written from
// the textbook definitions with no concern for cost: every subset, every pair, every rank.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vessa_reference {

// What the library's length comparison should give for two sides.
struct LengthReference {
  std::uint64_t u_twice = 0;
  double p_value = 1.0;
  std::int64_t estimate_twice = 0;
  std::optional<std::int64_t> lower;
  std::optional<std::int64_t> upper;
};

// The exact conditional test: every way of choosing which pooled lengths are the current
// side's, counted; the interval's ranks from those counts. Sides of a few lengths only.
[[nodiscard]] LengthReference exact_comparison(const std::vector<std::uint32_t>& base,
                                               const std::vector<std::uint32_t>& current,
                                               double alpha);

// The normal approximation from midranks, with the tie correction and a continuity correction
// of 1/2; the interval's ranks from the normal quantile found by bisection.
[[nodiscard]] LengthReference normal_comparison(const std::vector<std::uint32_t>& base,
                                                const std::vector<std::uint32_t>& current,
                                                double alpha);

// Every difference current - base, sorted ascending.
[[nodiscard]] std::vector<std::int64_t> all_differences(const std::vector<std::uint32_t>& base,
                                                        const std::vector<std::uint32_t>& current);

}  // namespace vessa_reference
