#include "vessa_io/calibration_reader.hpp"

#include <array>
#include <new>
#include <utility>

#include "document_text.hpp"
#include "json_walk.hpp"

// A database is small: its object is cut out of the text whole and walked as one piece, with the
// text held in memory bounded as for any single value of a report. Telling a report from a
// database takes the members of the object one at a time, keeping every byte from the start of
// the text, until a name shows the kind; the text is then read again from its start as that kind
// from the bytes kept. A report's members before "tiles" are few and short, so only they are
// looked at twice.

namespace vessa_io {

namespace {

using detail::DocumentLabel;
using detail::Extent;
using detail::Failure;
using detail::PaddedText;
using detail::Place;
using detail::TextStream;

[[nodiscard]] ReadDocument as_document(std::variant<ReadReport, ReadError> read) {
  if (auto* error = std::get_if<ReadError>(&read)) return std::move(*error);
  return std::move(std::get<ReadReport>(read));
}

[[nodiscard]] ReadDocument as_document(std::variant<ReadCalibration, ReadError> read) {
  if (auto* error = std::get_if<ReadError>(&read)) return std::move(*error);
  return std::move(std::get<ReadCalibration>(read));
}

[[nodiscard]] std::optional<Failure> read_database(TextStream& text, const DocumentLabel& label,
                                                   const ReadOptions& options,
                                                   ReadCalibration& result) {
  detail::limit_text(text, label);
  if (auto failure = detail::open_document(text, label)) return failure;
  const std::uint64_t offset = text.offset();
  const Extent extent = text.scan_value();
  const Place start = text.place_of(offset);
  if (extent != Extent::Whole) return detail::ended_inside(text, extent, start, label);
  PaddedText piece;
  piece.assign(text.value());
  detail::WalkNotes notes;
  detail::WalkOptions walk_options;
  walk_options.strict = options.strict;
  if (auto failure = detail::walk_calibration(piece, result.database, notes, walk_options)) {
    return detail::placed(*failure, start, piece.text(), {});
  }
  for (auto& sighting : notes.unknown) {
    result.unknown_members.push_back(
        {std::move(sighting.name), std::move(sighting.path), sighting.count});
  }
  return detail::check_document_end(text, label);
}

// What a look at a document's member names found: its kind, a failure that rules out both kinds,
// or neither when the look ended on something the reader of either kind refuses just as well.
struct Recognised {
  std::optional<DocumentKind> kind;
  std::optional<Failure> failure;
  // Where the document's object starts, once it was found.
  std::optional<Place> start;
};

// The kind that a top-level member's name shows, if any.
[[nodiscard]] std::optional<DocumentKind> kind_shown_by(std::string_view name) {
  if (name == "tiles") return DocumentKind::Report;
  constexpr std::array<std::string_view, 4> database_names{"schema_version", "target", "build_id",
                                                           "measurements"};
  for (const std::string_view database_name : database_names) {
    if (name == database_name) return DocumentKind::CalibrationDatabase;
  }
  return std::nullopt;
}

[[nodiscard]] Recognised recognise(TextStream& text, const DocumentLabel& label) {
  text.skip_byte_order_mark();
  const auto first = text.peek();
  // An empty or unreadable text is told as the reader of either kind tells it.
  if (!first) return {};
  if (*first != '{') return {std::nullopt, detail::open_document(text, label), std::nullopt};
  detail::BracketedPiece piece;
  detail::ObjectMembers members(text, label, piece);
  const Failure neither{
      "neither a profile report (which has \"tiles\") nor a calibration database (which has "
      "\"schema_version\", \"target\", \"build_id\" and \"measurements\")",
      members.start(),
      {}};
  // The look ends at anything either reader refuses: that reader then says what it is.
  while (!members.next_name()) {
    if (members.ended()) return {std::nullopt, neither, std::nullopt};
    if (auto kind = kind_shown_by(members.name())) return {kind, std::nullopt, members.start()};
    if (members.take_colon() || text.scan_value() != Extent::Whole) break;
  }
  return {};
}

[[nodiscard]] ReadDocument read_document_text(const std::string& name, TextStream text,
                                              const ReadOptions& options) {
  text.keep_from_start();
  const DocumentLabel label{"profile report or calibration database", options.memory_limit};
  detail::limit_text(text, label);
  Recognised recognised = recognise(text, label);
  if (recognised.failure) return detail::error_in(name, text, *recognised.failure);
  text.rewind();
  if (recognised.kind == DocumentKind::CalibrationDatabase) {
    return as_document(detail::read_calibration_text(name, std::move(text), options));
  }
  // A report, or a text that neither reader takes: the report reader says what is wrong with it.
  return as_document(detail::read_report_text(name, std::move(text), options));
}

// The database in `text`; a report given where a database belongs is refused as such at once,
// rather than read whole, or further, and refused for the members it lacks.
[[nodiscard]] std::variant<ReadCalibration, ReadError> read_database_text(
    const std::string& name, TextStream text, const ReadOptions& options) {
  text.keep_from_start();
  const DocumentLabel label{"calibration database", options.memory_limit};
  detail::limit_text(text, label);
  const Recognised recognised = recognise(text, label);
  if (recognised.kind == DocumentKind::Report) {
    return detail::error_of(
        name,
        Failure{"this is a profile report, not a calibration database", recognised.start, {}});
  }
  text.rewind();
  return detail::read_calibration_text(name, std::move(text), options);
}

}  // namespace

std::variant<ReadCalibration, ReadError> detail::read_calibration_text(const std::string& name,
                                                                       TextStream text,
                                                                       const ReadOptions& options) {
  const DocumentLabel label{"calibration database", options.memory_limit};
  try {
    ReadCalibration result;
    if (auto failure = read_database(text, label, options, result)) {
      return error_in(name, text, *failure);
    }
    return result;
  } catch (const std::bad_alloc&) {
    return error_of(name, out_of_memory(text, label));
  }
}

std::variant<ReadCalibration, ReadError> read_calibration_file(const std::string& path,
                                                               const ReadOptions& options) {
  std::string name;
  auto text = detail::open_text_file(path, name);
  if (auto* error = std::get_if<ReadError>(&text)) return std::move(*error);
  return read_database_text(name, std::move(std::get<TextStream>(text)), options);
}

std::variant<ReadCalibration, ReadError> parse_calibration(std::string_view name,
                                                           std::string_view text,
                                                           const ReadOptions& options,
                                                           Compression compression) {
  auto stream = detail::open_text(name, text, compression);
  if (auto* error = std::get_if<ReadError>(&stream)) return std::move(*error);
  return read_database_text(std::string(name), std::move(std::get<TextStream>(stream)), options);
}

std::string_view kind_name(DocumentKind kind) noexcept {
  return kind == DocumentKind::Report ? "profile report" : "calibration database";
}

std::optional<DocumentKind> kind_of(const ReadDocument& document) noexcept {
  if (std::holds_alternative<ReadReport>(document)) return DocumentKind::Report;
  if (std::holds_alternative<ReadCalibration>(document)) return DocumentKind::CalibrationDatabase;
  return std::nullopt;
}

ReadDocument read_document_file(const std::string& path, const ReadOptions& options) {
  std::string name;
  auto text = detail::open_text_file(path, name);
  if (auto* error = std::get_if<ReadError>(&text)) return std::move(*error);
  return read_document_text(name, std::move(std::get<TextStream>(text)), options);
}

ReadDocument parse_document(std::string_view name, std::string_view text,
                            const ReadOptions& options, Compression compression) {
  auto stream = detail::open_text(name, text, compression);
  if (auto* error = std::get_if<ReadError>(&stream)) return std::move(*error);
  return read_document_text(std::string(name), std::move(std::get<TextStream>(stream)), options);
}

}  // namespace vessa_io
