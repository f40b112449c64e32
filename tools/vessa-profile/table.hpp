// Aligned text tables for a terminal: columns two spaces apart, numbers aligned right and texts
// left, widths measured in terminal columns, and lines kept within a line width.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vessa_cli {

// How a table is shown.
struct TableStyle {
  // Whether the table opens with its summary line and column headers; false: rows only.
  bool header = true;
  // The most columns a line may take. nullopt: no limit.
  std::optional<std::size_t> width;
};

// One column of a table.
struct TableColumn {
  std::string_view header;
  // Numbers align right and are never cut; texts align left and may be cut with "…".
  bool numeric = false;
  // When a line is too wide, numeric columns of the lowest rank are left out first, the
  // rightmost of them first. A text column of rank 0 may be left out among them; other text
  // columns are only cut.
  unsigned rank = 1;
};

// The columns of a table and their widths. Measure every row, fit the widths to the line, then
// append the lines: the rows can be produced twice rather than held, so a table of millions of
// rows streams.
//
// A line too wide is narrowed in this order: headers of numeric columns put on two lines; text
// columns cut, but never so far that distinct texts of a column look alike; numeric columns
// (and text columns of rank 0) left out; only then texts cut further.
class TableLayout {
 public:
  // Columns as wide as their headers, or as nothing when the headers are not shown.
  TableLayout(std::span<const TableColumn> columns, const TableStyle& style);

  // Widens the columns to hold `cells`, one per column.
  void measure(std::span<const std::string> cells);

  // Narrows the columns, and leaves some out, until a line fits the style's width.
  void fit();

  // Appends one line of `cells`, each padded or cut to its column's width, without trailing
  // blanks; columns left out are skipped.
  void append_line(std::string& out, std::span<const std::string> cells) const;

  // Appends what the columns left out are, if any, and the line (or two) of column headers.
  void append_header(std::string& out) const;

 private:
  std::vector<TableColumn> columns_;
  std::optional<std::size_t> width_;
  bool header_ = true;
  // The width of each column, and of its widest cell.
  std::vector<std::size_t> widths_;
  std::vector<std::size_t> cell_widths_;
  // Where a numeric column's header is split onto two lines; npos: on one line.
  std::vector<std::size_t> header_splits_;
  std::vector<bool> shown_;
  // The distinct cells of each text column, up to a bound, to know how far they may be cut.
  std::vector<std::set<std::string, std::less<>>> texts_;
};

// The whole table of `rows` (one cell per column) in `style`: the header line when asked for,
// then one line per row.
[[nodiscard]] std::string render_table(std::span<const TableColumn> columns,
                                       const std::vector<std::vector<std::string>>& rows,
                                       const TableStyle& style);

// `text` with each of its lines broken at spaces to fit `width` columns; a word wider than the
// width is broken where the line ends. Unchanged without a width.
[[nodiscard]] std::string wrap_to_width(std::string_view text, std::optional<std::size_t> width);

}  // namespace vessa_cli
