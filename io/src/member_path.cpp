/*
 * Renders member paths as text: path_text goes through the steps from last to first, turns each
 * into a plain name or a bracketed part, and lets joined_path decide whether a dot goes between.
 */
#include "member_path.hpp"

#include <fmt/format.h>

#include "vessa_io/text.hpp"

namespace vessa_io::detail {

namespace {

[[nodiscard]] bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    // A digit is accepted anywhere but first: "p95" stays plain, while "95p" is quoted in
    // brackets.
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

}  // namespace

std::string element_path(std::uint64_t index) { return fmt::format("[{}]", index); }

std::string member_path(std::string_view name) {
  if (is_identifier(name)) return std::string(name);
  return fmt::format("[{}]", quoted(name));
}

std::string joined_path(std::string_view outer, std::string_view inner) {
  if (outer.empty()) return std::string(inner);
  if (inner.empty()) return std::string(outer);
  // Bracketed parts attach without a dot: "tiles" and "[3]" give "tiles[3]".
  if (inner.front() == '[') return fmt::format("{}{}", outer, inner);
  return fmt::format("{}.{}", outer, inner);
}

std::string path_text(const std::vector<PathStep>& innermost_first) {
  std::string out;
  for (auto step = innermost_first.rbegin(); step != innermost_first.rend(); ++step) {
    out = joined_path(out, step->is_index ? element_path(step->index) : member_path(step->member));
  }
  return out;
}

}  // namespace vessa_io::detail
