// JSON's white space, and the one trimmer of it that the reader uses.
#pragma once

#include <string_view>

namespace vessa_io::detail {

[[nodiscard]] inline bool is_json_space(char c) noexcept {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// `text` without the white space at its end.
[[nodiscard]] inline std::string_view without_trailing_space(std::string_view text) noexcept {
  while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace vessa_io::detail
