// A cycle sample with the step fields that grouping reads, for the group key and table tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vessa_package/report.hpp"

inline vessa_package::CycleSample step_sample(
    vessa_package::ProfileStepKind kind, std::string kernel, std::string operation,
    std::uint32_t phase, std::uint32_t epoch,
    std::vector<vessa_package::ProfileMetadata> metadata) {
  vessa_package::CycleSample sample;
  sample.step.kind = kind;
  sample.step.kernel = std::move(kernel);
  sample.step.operation = std::move(operation);
  sample.step.phase = phase;
  sample.step.epoch = epoch;
  sample.step.metadata = std::move(metadata);
  return sample;
}
