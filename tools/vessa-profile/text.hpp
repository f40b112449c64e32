// Small text helpers shared by the reader and the output formats: UTF-8 sequences, JSON string
// literals and display widths.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vessa_cli {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `position`, or 0 when
// the bytes there are not one (a stray continuation byte, an overlong form, a surrogate, a code
// point above U+10FFFF or a sequence cut short by the end of the text).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text,
                                               std::size_t position) noexcept;

// Appends `text` as a JSON string literal: quoted, with '"', '\' and control characters escaped
// and everything else kept as it is. Bytes that are not well-formed UTF-8 become U+FFFD, so the
// output is always valid JSON.
void append_json_string(fmt::memory_buffer& out, std::string_view text);

// `text` as a quoted JSON literal for an error message, cut after about `max_bytes` bytes.
[[nodiscard]] std::string quoted(std::string_view text, std::size_t max_bytes = 64);

// The number of characters in `text`: UTF-8 lead bytes, one per code point.
[[nodiscard]] std::size_t character_count(std::string_view text) noexcept;

// The number of columns a terminal gives `text`: two for East Asian wide and fullwidth
// characters, none for combining marks and format characters such as the zero-width joiner, one
// for everything else, a byte that is not UTF-8 included.
[[nodiscard]] std::size_t display_width(std::string_view text) noexcept;

// `text` cut to at most `columns` columns, its end replaced by "…" when it had to be cut. Cuts
// only between characters, and keeps combining marks with the character they belong to.
[[nodiscard]] std::string fit_to_width(std::string_view text, std::size_t columns);

}  // namespace vessa_cli
