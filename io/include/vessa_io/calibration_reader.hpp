// Reading calibration databases: the JSON form of vessa_profile::CalibrationDatabase that
// calibration_json writes and docs/calibration-format.md describes. And telling a report from a
// database by its content, for commands that take either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vessa_io/compression.hpp"
#include "vessa_io/report_reader.hpp"
#include "vessa_profile/calibration.hpp"

namespace vessa_io {

// A calibration database as read, and the unknown members it held, each with its first place,
// in file order.
struct ReadCalibration {
  vessa_profile::CalibrationDatabase database;
  std::vector<UnknownMember> unknown_members;
};

// Reads the database file at `path` as read_report_file reads a report: standard input for "-",
// ".gz" and ".zst" files (or ones whose first bytes say so) decompressed, errors placed in the
// decompressed text. Besides malformed JSON, invalid UTF-8, wrong types and missing, repeated or
// (when strict) unknown members, it refuses what calibration never writes: a schema version other
// than 1, an empty kernel, measurements out of ascending key order or with the same key,
// statistics out of order (minimum <= median <= p95 <= maximum) and a measurement without
// samples. A database whose text passes a quarter of options.memory_limit is refused; threads and
// progress are not used.
[[nodiscard]] std::variant<ReadCalibration, ReadError> read_calibration_file(
    const std::string& path, const ReadOptions& options = {});

// The database that a JSON text held in memory holds, read as read_calibration_file reads a file;
// `text` may be stored compressed as `compression` says, or when that is None, as its first bytes
// show. `name` only labels errors.
[[nodiscard]] std::variant<ReadCalibration, ReadError> parse_calibration(
    std::string_view name, std::string_view text, const ReadOptions& options = {},
    Compression compression = Compression::None);

// The kinds of document that the tool reads.
enum class DocumentKind : std::uint8_t { Report, CalibrationDatabase };

// "profile report" or "calibration database", for messages.
[[nodiscard]] std::string_view kind_name(DocumentKind kind) noexcept;

// A document of either kind as read, or why it could not be.
using ReadDocument = std::variant<ReadReport, ReadCalibration, ReadError>;

// The kind of the document read; nullopt for an error.
[[nodiscard]] std::optional<DocumentKind> kind_of(const ReadDocument& document) noexcept;

// Reads the file at `path` ("-": standard input) as a report or as a calibration database,
// whichever its object's member names show first: "tiles" makes it a report; "schema_version",
// "target", "build_id" or "measurements" a database ("clock_hz" and unknown members tell
// nothing). Only the text up to that name is looked at twice, so a large report streams as with
// read_report_file. An object with none of them is an error placed at its opening brace.
[[nodiscard]] ReadDocument read_document_file(const std::string& path,
                                              const ReadOptions& options = {});

// The document that a JSON text held in memory holds, read as read_document_file reads a file.
[[nodiscard]] ReadDocument parse_document(std::string_view name, std::string_view text,
                                          const ReadOptions& options = {},
                                          Compression compression = Compression::None);

}  // namespace vessa_io
