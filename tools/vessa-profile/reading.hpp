// How the tool reads a report file: with the memory limit of the machine it runs on, a progress
// display on a terminal, and a warning for every member it did not know.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/calibration.hpp"

namespace vessa_cli {

// What the command line says about reading.
struct ReadingFlags {
  // Unknown members are errors instead of warnings.
  bool strict = false;
};

// The report at `path` ("-": standard input), or the exit status after saying why it cannot be
// read. Unknown members are warned about on standard error, once per name with a count. A read
// that takes more than about a second shows its progress on standard error when that is a
// terminal. Reading stops with an error, not the system's out-of-memory killer, when the report
// would not fit in the memory available.
[[nodiscard]] std::variant<vessa_package::ProfileReport, int> read_report(
    const std::string& path, const ReadingFlags& flags);

// A file of either kind the tool reads, as its content shows.
using Document = std::variant<vessa_package::ProfileReport, vessa_profile::CalibrationDatabase>;

// The report or calibration database at `path` ("-": standard input), recognised by its
// members, or the exit status after saying why it cannot be read. A report is read as
// read_report reads it; a database with the same care: errors with their place, unknown members
// warned about or, with --strict, refused.
[[nodiscard]] std::variant<Document, int> read_document(const std::string& path,
                                                        const ReadingFlags& flags);

// Takes the report off the caller's hands and frees it with the process, not before. A command
// that is done with its report is about to end, and the system takes a process's memory back at
// once, where freeing a large model walks every record again.
void keep_until_exit(vessa_package::ProfileReport&& report);

// The memory the process may still take, in bytes: what the system has available, bounded by
// the limit of the control group the process runs in. 0 when it cannot tell.
[[nodiscard]] std::uint64_t available_memory();

}  // namespace vessa_cli
