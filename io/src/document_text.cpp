/*
 * Steps through the outermost object of a JSON text and turns whatever stops the reading into a
 * Failure, then into a ReadError. A reader calls open_document, which leaves the '{' in place for
 * the ObjectMembers constructor to take, then alternates next_name, take_colon and its own reading
 * of the value, and ends with check_document_end. All of them advance one shared TextStream. When
 * its peek gives nothing, text_ended tells a memory limit, a source error and a text cut short
 * apart.
 */
#include "document_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "byte_source.hpp"
#include "member_path.hpp"
#include "text_problems.hpp"
#include "vessa_io/text.hpp"
#include "vessa_io_private/message_name.hpp"

namespace vessa_io::detail {

// A limit of 0 means none. Otherwise the held text gets only a share of it, leaving the rest for
// other memory.
void limit_text(TextStream& text, const DocumentLabel& label) {
  if (label.memory_limit == 0) return;
  text.limit_held(static_cast<std::size_t>(label.memory_limit / text_share_of_limit));
}

// The failure's offset counts from the start of `value`; one past its end is cut back to the end,
// and one without a place is reported at `start`.
Failure placed(const WalkFailure& failure, Place start, std::string_view value,
               std::string_view outer_path) {
  Failure result{failure.message, start, joined_path(outer_path, failure.path)};
  if (failure.offset == no_place) return result;
  result.place = place_after(start, value.substr(0, std::min(failure.offset, value.size())));
  return result;
}

Failure failure_at(TextStream& text, std::uint64_t offset, std::string message, std::string path) {
  return {std::move(message), text.place_of(offset), std::move(path)};
}

// The flag set last makes error_in report this as it is, without reading on through the source.
Failure out_of_memory(const TextStream& text, const DocumentLabel& label) {
  return {memory_error({}, label.noun, label.memory_limit, text.text_read()).message,
          std::nullopt,
          {},
          true};
}

Failure text_ended(TextStream& text, const DocumentLabel& label) {
  // The limit and source errors come first, since either also cuts the text short and would
  // otherwise pass for malformed JSON.
  if (text.over_limit()) return out_of_memory(text, label);
  if (const auto& error = text.error()) {
    if (!error->in_text) return {error->message, std::nullopt, {}};
    return failure_at(text, text.offset(), error->message);
  }
  return {fmt::format("malformed JSON: the text must end with the '}}' that closes the {} object",
                      label.noun),
          text.place_of_last_non_space(),
          {}};
}

Failure ended_inside(TextStream& text, Extent extent, Place start, const DocumentLabel& label) {
  if (text.error() || extent != Extent::EndsInString) return text_ended(text, label);
  // As a whole text would be placed: the first byte in the value that keeps it from being read,
  // such as a line break inside a text whose closing quote is missing.
  const WalkFailure failure = refused_text(text.value(), simdjson::UNCLOSED_STRING);
  Failure result = placed(failure, start, text.value(), {});
  // Only the message and place are kept, so that this failure has no member path, like those from
  // text_ended.
  result.path.clear();
  return result;
}

Failure misplaced(TextStream& text, char byte) {
  const std::string_view here = text.ahead();
  // A plain char may be signed, and 0xff would then compare as -1, hence the cast. Such a byte
  // begins no UTF-8 sequence and is named in hex; a well-formed character outside quotes gets the
  // general message.
  if (static_cast<unsigned char>(byte) >= 0x80 && utf8_sequence_length(here, 0) == 0) {
    return failure_at(text, text.offset(),
                      fmt::format("malformed JSON: byte 0x{:02x} outside a text",
                                  static_cast<unsigned>(static_cast<unsigned char>(byte))));
  }
  return failure_at(text, text.offset(), json_error_text(simdjson::TAPE_ERROR));
}

std::optional<Failure> open_document(TextStream& text, const DocumentLabel& label) {
  text.skip_byte_order_mark();
  const auto first = text.peek();
  if (!first) {
    if (text.error()) return text_ended(text, label);
    return failure_at(text, text.offset(), json_error_text(simdjson::EMPTY));
  }
  if (*first != '{') {
    // Noted before scan_value moves the stream past the value.
    const std::uint64_t offset = text.offset();
    static_cast<void>(text.scan_value());
    // Damage to a compressed stream met while scanning the value is what is reported.
    if (text.error()) return text_ended(text, label);
    return failure_at(text, offset,
                      fmt::format("expected the {} to be an object, found {}", label.noun,
                                  found_value(text.value())));
  }
  return std::nullopt;
}

// The stream must stand at the '{': start_ is noted before the body takes it. The text, label and
// piece are held by pointer and must outlive this object.
ObjectMembers::ObjectMembers(TextStream& text, const DocumentLabel& label, BracketedPiece& piece)
    : text_(&text), label_(&label), piece_(&piece), start_(text.place_of(text.offset())) {
  text.take();
}

// nullopt means either a name or the closing brace, so callers check ended(). The previous value
// must have been consumed. In {"a":1,} the '}' after the comma is refused, as only a quote may
// follow one.
std::optional<Failure> ObjectMembers::next_name() {
  TextStream& text = *text_;
  auto next = text.peek();
  if (!next) return text_ended(text, *label_);
  if (*next == '}') {
    // An object closes after a member's value, or when it has none.
    text.take();
    ended_ = true;
    return std::nullopt;
  }
  if (!first_) {
    if (*next != ',') return misplaced(text, *next);
    text.take();
    next = text.peek();
    if (!next) return text_ended(text, *label_);
  }
  if (*next != '"') return misplaced(text, *next);
  name_offset_ = text.offset();
  const Extent extent = text.scan_value();
  const Place name_start = text.place_of(name_offset_);
  if (extent != Extent::Whole) return ended_inside(text, extent, name_start, *label_);
  piece_->assign(text.value());
  if (auto failure = walk_name(*piece_, name_)) {
    return placed(*failure, name_start, piece_->value(), {});
  }
  first_ = false;
  return std::nullopt;
}

std::optional<Failure> ObjectMembers::take_colon() {
  TextStream& text = *text_;
  auto next = text.peek();
  if (!next) return text_ended(text, *label_);
  if (*next != ':') return misplaced(text, *next);
  text.take();
  // Success leaves the stream at the value's first byte, so a text ending after the colon fails
  // here.
  if (!text.peek()) return text_ended(text, *label_);
  return std::nullopt;
}

std::optional<Failure> check_document_end(TextStream& text, const DocumentLabel& label) {
  if (text.peek()) {
    return failure_at(text, text.offset(),
                      fmt::format("malformed JSON: more text follows the {} object", label.noun));
  }
  // Damage to a source can show up only after the closing brace.
  if (text.error()) return text_ended(text, label);
  return std::nullopt;
}

ReadError error_of(const std::string& name, const Failure& failure) {
  ReadError error{name, 0, 0, failure.path, failure.message, {}, failure.out_of_memory};
  if (failure.place) {
    error.line = failure.place->line;
    error.column = failure.place->column;
  }
  return error;
}

ReadError error_in(const std::string& name, TextStream& text, const Failure& failure) {
  // Malformed JSON may be a symptom of a damaged compressed stream, so damage found further on
  // replaces the failure.
  if (!failure.out_of_memory && !text.error()) {
    if (auto damage = text.check_rest()) return ReadError{name, 0, 0, {}, damage->message, {}};
  }
  return error_of(name, failure);
}

namespace {

[[nodiscard]] std::variant<TextStream, ReadError> text_of(
    std::variant<ByteSource, std::string> source, std::string_view name) {
  if (auto* message = std::get_if<std::string>(&source)) {
    return ReadError{std::string(name), 0, 0, {}, std::move(*message), {}};
  }
  return TextStream(std::move(std::get<ByteSource>(source)));
}

}  // namespace

std::variant<TextStream, ReadError> open_text_file(const std::string& path, std::string& name) {
  name = message_name(path);
  return text_of(ByteSource::open(path, compression_of(path)), name);
}

// The stream reads from `text` without copying it, so `text` must outlive the stream.
std::variant<TextStream, ReadError> open_text(std::string_view name, std::string_view text,
                                              Compression compression) {
  return text_of(ByteSource::of_text(text, compression), name);
}

}  // namespace vessa_io::detail
