// How a step says that it stands for several merged invocations of its kernel: its first
// "invocations" metadata entry, read as calibration reads it.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace vessa_profile {

inline constexpr std::string_view invocations_name = "invocations";

// The count that an "invocations" value states: an optional "+" then decimal digits only, at
// most 2^32 - 1. nullopt for anything else; 0 is read as 0.
[[nodiscard]] inline std::optional<std::uint32_t> stated_invocations(
    std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars alone would accept a "-" sign and stop at the first non-digit.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return count;
}

// The invocation count a value text stands for in calibration: what it states, and 1 for
// anything unreadable and for 0.
[[nodiscard]] inline std::uint32_t invocation_count(std::string_view text) noexcept {
  const auto stated = stated_invocations(text);
  return stated && *stated != 0 ? *stated : 1;
}

}  // namespace vessa_profile
