/*
 * Checks, measures and escapes text that may hold malformed UTF-8. `utf8_sequence_length` is the
 * common judge: the escaping, quoting and validating functions step through a text by the length
 * it returns, and 0 marks a bad byte. The JSON writer puts a replacement character in place of
 * such a byte, while the safe form spells out its value. `quoted` chains the two, JSON first.
 * Nothing is kept between calls.
 */
#include "vessa_io/text.hpp"

#include <cstdint>
#include <iterator>

namespace vessa_io {

namespace {

// A position past the end counts as out of range, so a sequence cut off by the end of the text is
// malformed and never read beyond it.
[[nodiscard]] bool in_range(std::string_view text, std::size_t position, unsigned char low,
                            unsigned char high) noexcept {
  if (position >= text.size()) return false;
  const auto byte = static_cast<unsigned char>(text[position]);
  return byte >= low && byte <= high;
}

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The code point of the well-formed sequence of `length` bytes at the start of `bytes`.
[[nodiscard]] char32_t code_point(std::string_view bytes, std::size_t length) noexcept {
  // `char` may be signed, in which case 0xE2 would widen to 0xFFFFFFE2; the mask brings it back to
  // 0xE2.
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(bytes[i]) & 0xFFU; };
  switch (length) {
    case 2:
      return (byte(0) & 0x1FU) << 6U | (byte(1) & 0x3FU);
    case 3:
      // For example, E2 80 8F gives 0x2000 | 0 | 0xF = 0x200F, the right-to-left mark.
      return (byte(0) & 0x0FU) << 12U | (byte(1) & 0x3FU) << 6U | (byte(2) & 0x3FU);
    case 4:
      return (byte(0) & 0x07U) << 18U | (byte(1) & 0x3FU) << 12U | (byte(2) & 0x3FU) << 6U |
             (byte(3) & 0x3FU);
    default:
      return byte(0);
  }
}

// Characters that move the cursor, start a terminal's control sequence, or reorder or break the
// text around them when shown: C1 controls (U+009B is CSI, U+009D OSC), the Arabic letter mark,
// the left-to-right and right-to-left marks, the line and paragraph separators, the bidirectional
// embeddings and overrides, and the isolates.
[[nodiscard]] bool acts_when_shown(char32_t c) noexcept {
  return (c >= 0x80 && c <= 0x9F) || c == 0x61C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
}  // namespace

// The well-formed byte sequences of the Unicode Standard, Table 3-7: the second byte's range
// depends on the lead byte, which excludes overlong forms, surrogates and code points above
// U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text, std::size_t position) noexcept {
  // `position` must lie inside the text, since this read is unchecked. The loops in this file test
  // that before each call.
  const auto lead = static_cast<unsigned char>(text[position]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  // C0 and C1 are left out because they could only encode values below 0x80, which one byte
  // already covers.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 9F BF would spell 0x7FF, which fits in two bytes, and ED A0 80 would spell the surrogate
    // 0xD800.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    // F4 90 80 80 would come to 0x110000, one past the last code point.
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (!in_range(text, position + 1, second_low, second_high)) return 0;
  for (std::size_t next = 2; next < length; ++next) {
    if (!in_range(text, position + next, 0x80, 0xBF)) return 0;
  }
  return length;
}

void append_json_string(fmt::memory_buffer& out, std::string_view text) {
  out.push_back('"');
  std::size_t plain_start = 0;
  std::size_t position = 0;
  // Copies the pending run of unchanged bytes in one go. It must run while `position` is still on
  // the byte that ends the run.
  const auto flush_plain = [&] { out.append(text.substr(plain_start, position - plain_start)); };
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte >= 0x20 && byte != '"' && byte != '\\' && byte < 0x80) {
      ++position;
      continue;
    }
    if (byte >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, position);
      // Well-formed characters stay in the plain run unescaped. A malformed byte falls through to
      // the switch and its default case.
      if (length != 0) {
        position += length;
        continue;
      }
    }
    flush_plain();
    switch (byte) {
      case '"':
        out.append(std::string_view("\\\""));
        break;
      case '\\':
        out.append(std::string_view("\\\\"));
        break;
      case '\n':
        out.append(std::string_view("\\n"));
        break;
      case '\r':
        out.append(std::string_view("\\r"));
        break;
      case '\t':
        out.append(std::string_view("\\t"));
        break;
      case '\b':
        out.append(std::string_view("\\b"));
        break;
      case '\f':
        out.append(std::string_view("\\f"));
        break;
      default:
        if (byte < 0x20) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(byte));
        } else {
          // Replacement goes byte by byte, so a truncated E2 82 yields two replacement characters.
          out.append(replacement_character);
        }
        break;
    }
    ++position;
    plain_start = position;
  }
  flush_plain();
  out.push_back('"');
}

std::string quoted(std::string_view text, std::size_t max_bytes) {
  std::size_t cut = 0;
  while (cut < text.size() && cut < max_bytes) {
    const std::size_t length = utf8_sequence_length(text, cut);
    // Moves by whole characters, so a cut never splits one but may pass `max_bytes` by up to three
    // bytes. A malformed byte counts as one, which keeps the loop moving.
    cut += length == 0 ? 1 : length;
  }
  fmt::memory_buffer out;
  append_json_string(out, text.substr(0, cut));
  if (cut < text.size()) out.append(std::string_view("..."));
  // The JSON step lets DEL and direction marks through unchanged, so this last pass is what makes
  // them visible.
  return safe_text(std::string_view(out.data(), out.size()));
}

std::size_t invalid_utf8_at(std::string_view text) noexcept {
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t length = utf8_sequence_length(text, position);
    if (length == 0) return position;
    position += length;
  }
  return std::string_view::npos;
}

void append_safe_text(std::string& out, std::string_view text) {
  std::size_t plain_start = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++position;
      continue;
    }
    const std::size_t length = byte == 0x7F ? 0 : utf8_sequence_length(text, position);
    // Lengths 0 and 1 share the other branch: a malformed byte, or a control character such as a
    // newline, which becomes \x0a.
    if (length > 1) {
      const char32_t c = code_point(text.substr(position), length);
      if (!acts_when_shown(c)) {
        position += length;
        continue;
      }
      out.append(text.substr(plain_start, position - plain_start));
      fmt::format_to(std::back_inserter(out), "\\u{{{:04x}}}", static_cast<std::uint32_t>(c));
      position += length;
    } else {
      out.append(text.substr(plain_start, position - plain_start));
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(byte));
      ++position;
    }
    plain_start = position;
  }
  out.append(text.substr(plain_start));
}

std::string safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_safe_text(out, text);
  return out;
}

// Counts every byte that is not a continuation byte, so C3 A9 counts once. These are code points:
// a combining accent adds one of its own.
std::size_t character_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace vessa_io
