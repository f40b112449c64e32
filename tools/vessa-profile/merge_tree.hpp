// Pooling of many partial calibrations in a tree of merges, so that pooling N runs costs
// O(N log N) in their counts rather than the O(N^2) of merging each into one growing pool.
#pragma once

#include <vector>

#include "vessa_profile/partial_calibration.hpp"

namespace vessa_cli {

// Partials of separate reports, merged as they come in the manner of a binary counter: a partial
// merges with the one below it while that holds no more reports than it does, so every report's
// counts move about log2(N) times among N partials. The partials added must share no report and
// have one clock; the caller checks that, so no merge in the tree is ever refused.
class MergeTree {
 public:
  // Takes `partial` into the tree, merging as the counter carries; one without reports adds
  // nothing.
  void add(vessa_profile::PartialCalibration&& partial);

  // Everything added, as one partial; the tree is left empty.
  [[nodiscard]] vessa_profile::PartialCalibration take();

 private:
  // Holds fewer reports at every step up: each partial more than the one above it.
  std::vector<vessa_profile::PartialCalibration> stack_;
};

}  // namespace vessa_cli
