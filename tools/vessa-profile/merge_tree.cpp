#include "merge_tree.hpp"

#include <stdexcept>
#include <utility>

namespace vessa_cli {
namespace {

// Merges `smaller` into `larger`. The target's counts grow in place a key at a time, and the
// smaller partial's are freed as they merge, so a merge holds little beyond the two partials.
void merge_into(vessa_profile::PartialCalibration& larger,
                vessa_profile::PartialCalibration&& smaller) {
  if (vessa_profile::merge_partials(larger, std::move(smaller))) {
    throw std::logic_error("partials pooled in a merge tree share a report or differ in clock");
  }
}

}  // namespace

void MergeTree::add(vessa_profile::PartialCalibration&& partial) {
  if (partial.reports.empty()) return;
  while (!stack_.empty() && stack_.back().reports.size() <= partial.reports.size()) {
    merge_into(partial, std::move(stack_.back()));
    stack_.pop_back();
  }
  stack_.push_back(std::move(partial));
}

vessa_profile::PartialCalibration MergeTree::take() {
  vessa_profile::PartialCalibration all;
  while (!stack_.empty()) {
    merge_into(stack_.back(), std::move(all));
    all = std::move(stack_.back());
    stack_.pop_back();
  }
  return all;
}

}  // namespace vessa_cli
