// What the engine reads off one report sample: its kind and its length in cycles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vessa_package/report.hpp"

namespace vessa_profile {

// The engine's kind of a step. Mirrors vessa_package::ProfileStepKind one to one.
enum class StepKind : std::uint8_t { Exchange, Compute, Synchronization, Idle };

// The number of step kinds; a StepKind's value indexes tables of one entry per kind.
inline constexpr std::size_t step_kind_count = 4;

// The engine's kind of the sample's step.
[[nodiscard]] constexpr StepKind kind_of(const vessa_package::CycleSample& sample) noexcept {
  switch (sample.step.kind) {
    case vessa_package::ProfileStepKind::Exchange:
      return StepKind::Exchange;
    case vessa_package::ProfileStepKind::Compute:
      return StepKind::Compute;
    case vessa_package::ProfileStepKind::Synchronization:
      return StepKind::Synchronization;
    case vessa_package::ProfileStepKind::Idle:
      return StepKind::Idle;
  }
  // Only reachable through a value outside the enumeration.
  return StepKind::Idle;
}

// The lower-case name of a kind: "exchange", "compute", "synchronization" or "idle".
// The text is a constant; callers that keep it keep their own copy.
[[nodiscard]] constexpr std::string_view kind_name(StepKind kind) noexcept {
  switch (kind) {
    case StepKind::Exchange:
      return "exchange";
    case StepKind::Compute:
      return "compute";
    case StepKind::Synchronization:
      return "synchronization";
    case StepKind::Idle:
      return "idle";
  }
  return "idle";
}

// The name of the sample's kind, as kind_name(kind_of(sample)).
[[nodiscard]] constexpr std::string_view kind_name(
    const vessa_package::CycleSample& sample) noexcept {
  return kind_name(kind_of(sample));
}

// The sample's length in cycles: end minus start modulo 2^32, so a step that ran across a
// counter wrap keeps its true length and equal readings give 0.
[[nodiscard]] constexpr std::uint32_t duration(const vessa_package::CycleSample& sample) noexcept {
  return static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
}

}  // namespace vessa_profile
