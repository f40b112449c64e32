// What the JSON parser refuses before it walks a text, placed by a scan of our own: a byte that
// is not UTF-8, a control character inside a text, a text never closed. Also the wording of the
// parser's errors.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

#include "json_walk.hpp"

namespace vessa_io::detail {

// The parser's error, worded for someone fixing the file by hand.
[[nodiscard]] std::string json_error_text(simdjson::error_code error);

// The path of the member of `text` that holds the byte at `offset`, found by walking a copy of the
// text in which bytes the parser refuses are replaced; empty when none can be found.
[[nodiscard]] std::string member_at(std::string_view text, std::size_t offset);

// The failure for a piece that the parser refused with `error` before walking it: the offending
// byte, found by a scan of the piece, and the member that holds it, found by walking a copy of the
// piece in which such bytes are replaced. Throws std::bad_alloc for simdjson::MEMALLOC.
[[nodiscard]] WalkFailure refused_text(std::string_view text, simdjson::error_code error);

}  // namespace vessa_io::detail
