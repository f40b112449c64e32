// Counts the calls of the global operator new in an executable that links allocation_count.cpp,
// which replaces the global allocation functions.
#pragma once

#include <cstddef>

namespace vessa_cli_test {

// Calls of operator new since the program started.
[[nodiscard]] std::size_t allocations_made() noexcept;

}  // namespace vessa_cli_test
