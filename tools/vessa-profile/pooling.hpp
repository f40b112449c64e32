// Pooling of many reports or partials into one calibration, each report counted once: the
// reports read in command-line order, one at a time or several side by side, large ones in child
// processes whose memory the system takes back whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reading.hpp"
#include "vessa_profile/partial_calibration.hpp"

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

// How pool_reports reads its reports.
struct PoolingOptions {
  ReadingFlags reading;
  // Reports read at once, each on threads of its own; 1 reads them one at a time, each on every
  // processor. Above 1 no child process is started.
  std::size_t jobs = 1;
  // Of several reports read one at a time, a file of at least this many bytes is read in a child
  // process: starting the tool again and handing back the partial costs about ten milliseconds, a
  // little less than freeing the model of a 64 MiB file costs.
  std::uintmax_t child_bytes = std::uintmax_t{64} << 20U;
  // The program a child runs, as `PROGRAM calibrate --partial -o - [--strict] -- REPORT`: this
  // tool started again.
  std::string child_program = "/proc/self/exe";
};

// How pooling stopped short: the exit status and what to say about it.
struct PoolFailure {
  // 0 when nothing failed.
  int status = 0;
  // The message after the program's name; empty when the reading said why already (a child
  // reading a report says so itself).
  std::string message;
};

// What pool_reports made of its reports.
struct PooledReports {
  PoolFailure failure;
  // The clock of every report read, by file name, in order; once two differ, the rest are read
  // only for their clocks and nothing is pooled.
  std::vector<ClockSeen> clocks;
  bool clocks_differ = false;
  // Every report pooled, each counted once, when nothing failed and the clocks agree.
  vessa_profile::PartialCalibration partial;
};

// Reads the reports at `paths` ("-": standard input) and pools them in that order: a report whose
// content was pooled before under another name is warned about and counted once. Stops at the
// first report that cannot be read. A command's only report is kept until exit; the models of the
// others are freed, and their memory given back, before the next is read.
[[nodiscard]] PooledReports pool_reports(std::span<const std::string> paths,
                                         const PoolingOptions& options);

}  // namespace vessa_cli
