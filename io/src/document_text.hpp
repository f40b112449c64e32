// What the readers of whole documents (reports, calibration databases) share: failures placed in
// the whole text, the words for a text that ends early or holds a byte out of place, the opening
// of a document's object and the taking of its members, and errors as the caller sees them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json_walk.hpp"
#include "text_stream.hpp"
#include "vessa_io/calibration_reader.hpp"
#include "vessa_io/compression.hpp"
#include "vessa_io/report_reader.hpp"

namespace vessa_io::detail {

// A failure placed in the whole text; no place for one that has none (an unreadable file).
struct Failure {
  std::string message;
  std::optional<Place> place;
  std::string path;
  // The document does not fit in the memory available.
  bool out_of_memory = false;
};

// The document being read, for messages: "report" or "calibration database", and the memory
// limit it is read under (0: none).
struct DocumentLabel {
  std::string_view noun;
  std::uint64_t memory_limit = 0;
};

// The text share of the memory limit: parsing a piece of text takes a few times its size again.
inline constexpr std::uint64_t text_share_of_limit = 4;

// Holds no more text than the label's memory limit allows.
void limit_text(TextStream& text, const DocumentLabel& label);

// The failure of a walk over `value`, whose first byte is at `start` and whose paths start at
// `outer_path`. A failure that cannot be pinned to a byte is placed at the value's start.
[[nodiscard]] Failure placed(const WalkFailure& failure, Place start, std::string_view value,
                             std::string_view outer_path);

// A failure at the byte at `offset`.
[[nodiscard]] Failure failure_at(TextStream& text, std::uint64_t offset, std::string message,
                                 std::string path = {});

// The failure for a document that needs more memory than its limit.
[[nodiscard]] Failure out_of_memory(const TextStream& text, const DocumentLabel& label);

// The failure for the end of the text before the document is whole, or for reading that
// stopped.
[[nodiscard]] Failure text_ended(TextStream& text, const DocumentLabel& label);

// The failure for a value the text ended inside; `start` is its place.
[[nodiscard]] Failure ended_inside(TextStream& text, Extent extent, Place start,
                                   const DocumentLabel& label);

// The failure for the byte in hand, where a comma, colon, brace, bracket or quote belongs: a
// byte that begins no UTF-8 sequence is named as such.
[[nodiscard]] Failure misplaced(TextStream& text, char byte);

// Skips a byte order mark and finds the '{' that opens the document's object, which is then the
// byte in hand (not taken); the failure when the text is empty or holds something else.
[[nodiscard]] std::optional<Failure> open_document(TextStream& text, const DocumentLabel& label);

// The members of a document's object, taken from the text one at a time: a member's name, then
// its colon, then its value, which the caller takes before asking for the next name.
class ObjectMembers {
 public:
  // Takes the '{' in hand, which opens the object. Names are walked in `piece`.
  ObjectMembers(TextStream& text, const DocumentLabel& label, BracketedPiece& piece);

  // Takes the ',' after the value before (none before the first member) and the next member's
  // name; or the '}' that closes the object, after which ended() is true. The failure when the
  // text holds something else there or ends.
  [[nodiscard]] std::optional<Failure> next_name();

  // Takes the ':' after the name; the value's first byte is then in hand.
  [[nodiscard]] std::optional<Failure> take_colon();

  [[nodiscard]] bool ended() const noexcept { return ended_; }
  // The place of the object's '{'.
  [[nodiscard]] Place start() const noexcept { return start_; }
  // The name taken last, unescaped, and the offset of its opening quote.
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] std::uint64_t name_offset() const noexcept { return name_offset_; }

 private:
  TextStream* text_;
  const DocumentLabel* label_;
  BracketedPiece* piece_;
  Place start_;
  std::string name_;
  std::uint64_t name_offset_ = 0;
  bool first_ = true;
  bool ended_ = false;
};

// The failure when more than white space follows the document's object.
[[nodiscard]] std::optional<Failure> check_document_end(TextStream& text,
                                                        const DocumentLabel& label);

// The error that the caller sees for `failure` in the file named `name`.
[[nodiscard]] ReadError error_of(const std::string& name, const Failure& failure);

// The error that the caller sees for `failure` in `text`: the failure itself, unless `text` is a
// compressed stream found damaged in what follows, as damage often shows first as malformed text
// before the check that tells it is reached.
[[nodiscard]] ReadError error_in(const std::string& name, TextStream& text, const Failure& failure);

// The text of the file at `path`, standard input for "-", decompressed as its name or first bytes
// say; or why it cannot be opened. `name` is set to the file's name in errors.
[[nodiscard]] std::variant<TextStream, ReadError> open_text_file(const std::string& path,
                                                                 std::string& name);

// The text held in memory, decompressed as `compression` or its first bytes say.
[[nodiscard]] std::variant<TextStream, ReadError> open_text(std::string_view name,
                                                            std::string_view text,
                                                            Compression compression);

// Reads the report or the database that `text` holds from its start, as read_report_file and
// read_calibration_file read a file; `name` labels errors.
[[nodiscard]] std::variant<ReadReport, ReadError> read_report_text(std::string name,
                                                                   TextStream text,
                                                                   const ReadOptions& options);
[[nodiscard]] std::variant<ReadCalibration, ReadError> read_calibration_text(
    const std::string& name, TextStream text, const ReadOptions& options);

}  // namespace vessa_io::detail
