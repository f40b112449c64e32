// Small text helpers shared by the reader, the writer and the tool's output formats: UTF-8
// sequences, JSON string literals, and outside text made harmless to show.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vessa_io {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `position`, or 0 when
// the bytes there are not one (a stray continuation byte, an overlong form, a surrogate, a code
// point above U+10FFFF or a sequence cut short by the end of the text).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text,
                                               std::size_t position) noexcept;

// Appends `text` as a JSON string literal: quoted, with '"', '\' and control characters escaped
// and everything else kept as it is. Bytes that are not well-formed UTF-8 become U+FFFD, so the
// output is always valid JSON.
void append_json_string(fmt::memory_buffer& out, std::string_view text);

// `text` as a quoted JSON literal for an error message, cut after about `max_bytes` bytes, and
// harmless to show as safe_text makes it.
[[nodiscard]] std::string quoted(std::string_view text, std::size_t max_bytes = 64);

// The number of characters in `text`: UTF-8 lead bytes, one per code point.
[[nodiscard]] std::size_t character_count(std::string_view text) noexcept;

// The byte offset of the first byte in `text` that is not part of a well-formed UTF-8
// sequence; std::string_view::npos when every byte is.
[[nodiscard]] std::size_t invalid_utf8_at(std::string_view text) noexcept;

// Appends `text` so that it can reach a terminal, a CSV file or a page without acting on it:
// C0 controls, DEL and bytes that are not UTF-8 become `\xNN`; C1 controls (U+0080 to U+009F),
// the bidirectional marks, embeddings, overrides and isolates, and the line and paragraph
// separators become `\u{NNNN}`; everything else, the backslash included, stays as it is. So the
// result is well-formed UTF-8, and escaping it again changes nothing. Linear in the text's size.
void append_safe_text(std::string& out, std::string_view text);

// `text` as append_safe_text writes it.
[[nodiscard]] std::string safe_text(std::string_view text);

}  // namespace vessa_io
