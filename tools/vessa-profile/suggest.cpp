/*
 * Finds the known name closest to what was typed. nearest_name first takes a name that the typed
 * text alone begins, and otherwise measures every name with edit_distance and keeps the closest
 * within a limit. Neither function keeps state between calls.
 */
#include "suggest.hpp"

#include <algorithm>
#include <vector>

namespace vessa_cli {

std::size_t edit_distance(std::string_view left, std::string_view right) {
  // Three rows of the dynamic programme: two back for the swap of neighbours.
  const std::size_t columns = right.size() + 1;
  std::vector<std::size_t> before(columns);
  std::vector<std::size_t> previous(columns);
  std::vector<std::size_t> current(columns);
  for (std::size_t j = 0; j < columns; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= left.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j < columns; ++j) {
      const std::size_t substitution = previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      if (i > 1 && j > 1 && left[i - 1] == right[j - 2] && left[i - 2] == right[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // Rotates the rows: before takes the old previous, previous takes the row just filled, and
    // current gets a stale row that the next pass overwrites.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[right.size()];
}

std::optional<std::string> nearest_name(std::string_view typed,
                                        std::span<const std::string> names) {
  if (typed.empty()) return std::nullopt;
  const std::string* prefixed = nullptr;
  std::size_t prefixes = 0;
  for (const auto& name : names) {
    if (name.starts_with(typed)) {
      prefixed = &name;
      ++prefixes;
    }
  }
  if (prefixes == 1) return *prefixed;
  // Typing 4 bytes allows max(2, 1) = 2 edits, and 12 bytes allow 4. Starting one above lets the
  // strict comparison below accept exactly that many.
  const std::size_t allowed = std::max<std::size_t>(2, typed.size() / 3);
  const std::string* nearest = nullptr;
  std::size_t nearest_distance = allowed + 1;
  for (const auto& name : names) {
    const std::size_t distance = edit_distance(typed, name);
    if (distance < nearest_distance) {
      nearest = &name;
      nearest_distance = distance;
    }
  }
  if (nearest == nullptr) return std::nullopt;
  return *nearest;
}

}  // namespace vessa_cli
