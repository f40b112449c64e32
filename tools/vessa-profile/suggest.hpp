// "Did you mean ...?": the known name nearest to a mistyped one.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vessa_cli {

// The number of single-character insertions, deletions, substitutions and swaps of neighbours
// that turn `left` into `right` (the optimal string alignment distance), byte by byte.
[[nodiscard]] std::size_t edit_distance(std::string_view left, std::string_view right);

// The name among `names` that `typed` most likely meant: the only name that `typed` begins, or
// the nearest within a third of its length (at least 2 edits away). nullopt when nothing is near.
// Ties go to the earlier name.
[[nodiscard]] std::optional<std::string> nearest_name(std::string_view typed,
                                                      std::span<const std::string> names);

}  // namespace vessa_cli
