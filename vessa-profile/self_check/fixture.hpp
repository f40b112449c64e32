// The fixture builder of the self-check scenarios.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vessa_package/report.hpp"

namespace vessa_profile::self_check {

// A sample of `kind` running `kernel` (may be empty) from counter reading `start` to `end`.
// The step's local index and phase are `phase`, its epoch 0, its operation "operation <phase>",
// and its only metadata entry ("block", "<phase>"). Checks nothing: an end below the start is a
// counter wrap.
inline vessa_package::CycleSample sample(std::uint32_t phase, vessa_package::ProfileStepKind kind,
                                         std::string_view kernel, std::uint32_t start,
                                         std::uint32_t end) {
  vessa_package::CycleSample built;
  built.step.local_index = phase;
  built.step.phase = phase;
  built.step.epoch = 0;
  built.step.operation = "operation " + std::to_string(phase);
  built.step.kind = kind;
  built.step.kernel = std::string(kernel);
  built.step.metadata = {{"block", std::to_string(phase)}};
  built.step.exchange_event_cycles = 0;
  built.start_cycle = start;
  built.end_cycle = end;
  return built;
}

}  // namespace vessa_profile::self_check
