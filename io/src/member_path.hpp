// Member paths in error messages: "tiles[3].samples[17].step.kind".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vessa_io::detail {

// One step of a member path: a member name or an array index.
struct PathStep {
  std::string_view member;
  std::uint64_t index = 0;
  bool is_index = false;
};

// The path of `innermost_first` read outwards: names that are not identifiers are written
// ["like this"].
[[nodiscard]] std::string path_text(const std::vector<PathStep>& innermost_first);

// A path joined to the path within it: "tiles[3]" and "samples[2].step" give
// "tiles[3].samples[2].step".
[[nodiscard]] std::string joined_path(std::string_view outer, std::string_view inner);

// The path of an array element, "[index]", and of a member, "name" or ["name"].
[[nodiscard]] std::string element_path(std::uint64_t index);
[[nodiscard]] std::string member_path(std::string_view name);

}  // namespace vessa_io::detail
