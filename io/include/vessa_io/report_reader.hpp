// Reading report files: the JSON form of vessa_package::ProfileReport that docs/report-format.md
// describes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "vessa_package/report.hpp"

namespace vessa_io {

// Why a report file could not be read, and where.
struct ReadError {
  // The file as the user named it; "<stdin>" for standard input.
  std::string file;
  // 1-based line and column (in characters) of the offending text; 0 when the problem has no
  // place in the text, as for a file that cannot be opened.
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  // The offending member, e.g. "tiles[3].samples[17].step.kind"; empty for the document as a
  // whole.
  std::string path;
  // What is wrong, e.g. `unknown kind "comp"`.
  std::string message;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// "FILE:LINE:COLUMN: PATH: MESSAGE", leaving out the parts that are absent.
[[nodiscard]] std::string describe(const ReadError& error);

// The bytes of a report file, with spare capacity behind them for the parser's wide loads.
struct ReportText {
  // The name that error messages use: the path, or "<stdin>" for "-".
  std::string name;
  std::string bytes;
};

// Reads the file at `path`, or standard input when `path` is "-". Fails when the file cannot be
// opened or read.
[[nodiscard]] std::variant<ReportText, ReadError> load_report_text(const std::string& path);

// The report that a JSON text holds, or the first problem found in it: malformed JSON, invalid
// UTF-8, a member of the wrong type or out of range, an unknown kind, a missing or repeated
// member. Unknown members are checked for well-formedness and otherwise ignored. `name` only
// labels errors. Copies the text once when `text` lacks the spare capacity the parser needs.
[[nodiscard]] std::variant<vessa_package::ProfileReport, ReadError> parse_report(
    std::string_view name, const std::string& text);

// load_report_text, then parse_report.
[[nodiscard]] std::variant<vessa_package::ProfileReport, ReadError> read_report_file(
    const std::string& path);

}  // namespace vessa_io
