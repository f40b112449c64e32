// Pooling of many reports or partials into one calibration, each report counted once: the
// reports read in command-line order, one at a time or several side by side, large ones in child
// processes whose memory the system takes back whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reading.hpp"
#include "vessa_profile/partial_calibration.hpp"

namespace vessa_cli {

// The files a pooling command reads once each, and the warnings about those named twice.
struct DistinctFiles {
  // The paths in order, without a file named before under this or another name.
  std::vector<std::string> paths;
  // One for every file left out, as `command`'s, without the program's name.
  std::vector<std::string> warnings;
};

// The paths without a file named twice: its samples would count twice.
[[nodiscard]] DistinctFiles distinct_files(std::string_view command,
                                           const std::vector<std::string>& paths);

// The clock of a file read, by name, for the message on differing clocks.
struct ClockSeen {
  std::string name;
  std::uint64_t hz = 0;
};

// What a pool holds, for calibrate and merge alike: the clock of every file, so that reports at
// differing clocks are never pooled, and every report pooled with the file it came from, so that
// each counts once.
struct PoolLedger {
  // Every file admitted, by name, in order; refused for its reports or not.
  std::vector<ClockSeen> clocks;
  // Set once a file's clock differs from the first file's; from then on nothing is pooled.
  bool clocks_differ = false;
  // The names of the files whose reports were pooled.
  std::vector<std::string> pooled_files;
  // Every report pooled, and the index in `pooled_files` of the file it came from.
  std::map<vessa_profile::ReportDigest, std::size_t> pooled;
};

// What the ledger says of a file's reports.
enum class Admission : std::uint8_t {
  // Pool them: none was pooled before, and the clocks agree.
  Pool,
  // The clocks of the files differ: pool nothing more, and refuse the pool once all are read.
  ClocksDiffer,
  // Every one was pooled before: count them once, leaving this file out.
  Repeated,
  // Some were pooled before and some not: they cannot be pooled with each counted once.
  Overlapping,
};

// The ledger's verdict on a file.
struct Admitted {
  Admission admission = Admission::Pool;
  // With Repeated: the file the first of the reports was pooled from.
  std::string_view earlier;
};

// Enters the file `name`, at `clock_hz`, holding `reports` (at least one), and says whether to
// pool them; reports to pool are entered as pooled. Costs O(log n) a report.
[[nodiscard]] Admitted admit(PoolLedger& ledger, std::string_view name, std::uint64_t clock_hz,
                             std::span<const vessa_profile::ReportDigest> reports);

// The library's message for reports at different clocks, followed by each clock with the first
// file at it.
[[nodiscard]] std::string clock_mismatch(const PoolLedger& ledger);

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
  // The warnings about repeated content go to standard error as they arise; kept, they go to
  // PooledReports::warnings instead. What reading a report says goes to standard error always.
  bool keep_warnings = false;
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
  // The clocks and reports of the files read; once two clocks differ, the rest are read only for
  // their clocks and nothing is pooled.
  PoolLedger ledger;
  // With PoolingOptions::keep_warnings: the warnings, in order, without the program's name.
  std::vector<std::string> warnings;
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
