// Widths of text on a terminal, for the tables the tool prints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vessa_cli {

// The number of columns a terminal gives `text`: two for East Asian wide and fullwidth
// characters, none for combining marks and format characters such as the zero-width joiner, one
// for everything else, a byte that is not UTF-8 included.
[[nodiscard]] std::size_t display_width(std::string_view text) noexcept;

// `text` cut to at most `columns` columns, its end replaced by "…" when it had to be cut. Cuts
// only between characters, and keeps combining marks with the character they belong to.
[[nodiscard]] std::string fit_to_width(std::string_view text, std::size_t columns);

}  // namespace vessa_cli
