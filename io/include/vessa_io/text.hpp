// Small text helpers shared by the reader, the writer and the tool's output formats: UTF-8
// sequences and JSON string literals.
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

// `text` as a quoted JSON literal for an error message, cut after about `max_bytes` bytes.
[[nodiscard]] std::string quoted(std::string_view text, std::size_t max_bytes = 64);

// The number of characters in `text`: UTF-8 lead bytes, one per code point.
[[nodiscard]] std::size_t character_count(std::string_view text) noexcept;

}  // namespace vessa_io
