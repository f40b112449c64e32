// Aligned text tables for a terminal: columns two spaces apart, numbers aligned right and texts
// left, widths measured in terminal columns, and text cells cut with "…" to fit a line width.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vessa_cli {

// How a table is shown.
struct TableStyle {
  // Whether the table opens with its summary line and column headers; false: rows only.
  bool header = true;
  // The most columns a line may take; text cells are cut to fit. nullopt: no limit.
  std::optional<std::size_t> width;
};

// One column of a table.
struct TableColumn {
  std::string_view header;
  // Numbers align right and are never cut; texts align left and are cut when the line is too
  // wide.
  bool numeric = false;
};

// The columns of a table and their widths. Measure every row, fit the widths to the line, then
// append the lines: the rows can be produced twice rather than held, so a table of millions of
// rows streams.
class TableLayout {
 public:
  // Columns as wide as their headers, or as nothing when the headers are not shown.
  TableLayout(std::span<const TableColumn> columns, bool header);

  // Widens the columns to hold `cells`, one per column.
  void measure(std::span<const std::string> cells);

  // Narrows the widest text columns until a line fits `width`, down to a few columns each.
  void fit(std::optional<std::size_t> width);

  // Appends one line of `cells`, each padded or cut to its column's width, without trailing
  // blanks.
  void append_line(std::string& out, std::span<const std::string> cells) const;

  // Appends the line of column headers.
  void append_header(std::string& out) const;

 private:
  std::vector<TableColumn> columns_;
  std::vector<std::size_t> widths_;
  // The narrowest a text column is cut to: its header's width, or a few columns.
  std::vector<std::size_t> minimum_widths_;
};

// The whole table of `rows` (one cell per column) in `style`: the header line when asked for,
// then one line per row.
[[nodiscard]] std::string render_table(std::span<const TableColumn> columns,
                                       const std::vector<std::vector<std::string>>& rows,
                                       const TableStyle& style);

}  // namespace vessa_cli
