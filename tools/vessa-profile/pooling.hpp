// Pooling of many reports or partials into one calibration, each report counted once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vessa_cli {

// The paths without a file named twice, each of which is warned about as `command`'s: its
// samples would count twice.
[[nodiscard]] std::vector<std::string> distinct_files(std::string_view command,
                                                      const std::vector<std::string>& paths);

// The clock of each file read, by name, for the message on differing clocks.
struct ClockSeen {
  std::string name;
  std::uint64_t hz = 0;
};

// The library's message for reports at different clocks, followed by each clock with the first
// file at it.
[[nodiscard]] std::string clock_mismatch(std::span<const ClockSeen> seen);

}  // namespace vessa_cli
