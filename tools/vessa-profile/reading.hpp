// How the tool reads a report file: with the memory limit of the machine it runs on, a progress
// display on a terminal, and a warning for every member it did not know.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vessa_io/report_reader.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/calibration.hpp"
#include "vessa_profile/partial_calibration.hpp"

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

// A report read without a word said yet, for reads that run side by side and must speak in
// order: the report or why it cannot be read, and the unknown members to warn about.
struct SilentRead {
  // The file's name in messages.
  std::string name;
  std::variant<vessa_package::ProfileReport, vessa_io::ReadError> report;
  std::vector<vessa_io::UnknownMember> unknown_members;
};

// Reads the report at `path` as read_report does, but says nothing and shows no progress.
[[nodiscard]] SilentRead read_report_silently(const std::string& path, const ReadingFlags& flags);

// Says what read_report says about a read: the warnings, or why it failed. The report, or the
// exit status.
[[nodiscard]] std::variant<vessa_package::ProfileReport, int> speak(SilentRead&& read);

// The stored partial calibration at `path` ("-": standard input), or the exit status after saying
// why it cannot be read; read under the memory limit as reports are.
[[nodiscard]] std::variant<vessa_profile::PartialCalibration, int> read_partial(
    const std::string& path);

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

// Readies the executable's allocator for the limits the process runs under; may start the
// executable again with `argv`, as the first thing main does. Defined with the allocator.
void settle_allocator(char** argv);

// Gives the pages that freed memory leaves in the heap back to the system at once, so that a
// command reading reports one at a time holds one model's memory, not what the heap kept of the
// ones before. Defined with the executable's allocator.
void return_freed_memory();

}  // namespace vessa_cli
