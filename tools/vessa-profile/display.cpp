#include "display.hpp"

#include <algorithm>

#include "unicode_width_table.hpp"
#include "vessa_io/text.hpp"

namespace vessa_cli {

namespace {

using vessa_io::utf8_sequence_length;

constexpr std::string_view ellipsis = "\xE2\x80\xA6";

// The code point of the well-formed sequence of `length` bytes at `position`.
[[nodiscard]] char32_t code_point(std::string_view text, std::size_t position,
                                  std::size_t length) noexcept {
  static constexpr unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = static_cast<unsigned char>(text[position]) & lead_mask[length];
  for (std::size_t next = 1; next < length; ++next) {
    value = (value << 6) | (static_cast<unsigned char>(text[position + next]) & 0x3FU);
  }
  return value;
}

// The columns of one code point.
[[nodiscard]] std::size_t columns_of(char32_t value) noexcept {
  if (value < width_ranges.front().first) return 1;
  const auto* range = std::upper_bound(
      width_ranges.begin(), width_ranges.end(), value,
      [](char32_t point, const WidthRange& candidate) { return point < candidate.first; });
  --range;
  return value <= range->last ? range->columns : 1;
}

// The length and columns of the character at `position`; a byte that is not UTF-8 counts as one
// character of one column.
struct Character {
  std::size_t length = 1;
  std::size_t columns = 1;
};

[[nodiscard]] Character character_at(std::string_view text, std::size_t position) noexcept {
  const std::size_t length = utf8_sequence_length(text, position);
  if (length <= 1) return {};
  return {length, columns_of(code_point(text, position, length))};
}

}  // namespace

std::size_t display_width(std::string_view text) noexcept {
  std::size_t width = 0;
  for (std::size_t position = 0; position < text.size();) {
    const Character character = character_at(text, position);
    width += character.columns;
    position += character.length;
  }
  return width;
}

std::string fit_to_width(std::string_view text, std::size_t columns) {
  if (display_width(text) <= columns) return std::string(text);
  if (columns == 0) return {};
  // Room for the ellipsis's one column; a mark of no width stays with the character before it.
  std::size_t width = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const Character character = character_at(text, position);
    if (width + character.columns > columns - 1) break;
    width += character.columns;
    position += character.length;
  }
  std::string out(text.substr(0, position));
  out += ellipsis;
  return out;
}

}  // namespace vessa_cli
