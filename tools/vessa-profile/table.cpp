#include "table.hpp"

#include <algorithm>
#include <cassert>
#include <numeric>

#include "display.hpp"

namespace vessa_cli {

namespace {

// Text columns are not cut below this, so that a cut name still says something.
constexpr std::size_t shortest_text_column = 8;
constexpr std::size_t column_gap = 2;

}  // namespace

TableLayout::TableLayout(std::span<const TableColumn> columns, bool header)
    : columns_(columns.begin(), columns.end()) {
  for (const auto& column : columns_) {
    const std::size_t header_width = header ? display_width(column.header) : 0;
    widths_.push_back(header_width);
    minimum_widths_.push_back(std::max(header_width, shortest_text_column));
  }
}

void TableLayout::measure(std::span<const std::string> cells) {
  assert(cells.size() == widths_.size());
  for (std::size_t c = 0; c < cells.size(); ++c) {
    widths_[c] = std::max(widths_[c], display_width(cells[c]));
  }
}

void TableLayout::fit(std::optional<std::size_t> width) {
  if (!width || widths_.empty()) return;
  std::size_t total =
      std::accumulate(widths_.begin(), widths_.end(), column_gap * (widths_.size() - 1));
  while (total > *width) {
    // The widest text column that may still be cut.
    std::size_t widest = widths_.size();
    for (std::size_t c = 0; c < widths_.size(); ++c) {
      if (columns_[c].numeric || widths_[c] <= minimum_widths_[c]) continue;
      if (widest == widths_.size() || widths_[c] > widths_[widest]) widest = c;
    }
    if (widest == widths_.size()) return;
    // Down to the next widest text column at once, or as far as the line needs.
    std::size_t next = minimum_widths_[widest];
    for (std::size_t c = 0; c < widths_.size(); ++c) {
      if (c != widest && !columns_[c].numeric && widths_[c] < widths_[widest]) {
        next = std::max(next, widths_[c]);
      }
    }
    const std::size_t cut = std::min(widths_[widest] - next, total - *width);
    widths_[widest] -= std::max<std::size_t>(cut, 1);
    total -= std::max<std::size_t>(cut, 1);
  }
}

void TableLayout::append_line(std::string& out, std::span<const std::string> cells) const {
  assert(cells.size() == widths_.size());
  const std::size_t start = out.size();
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c != 0) out.append(column_gap, ' ');
    std::size_t width = display_width(cells[c]);
    if (columns_[c].numeric) {
      if (width < widths_[c]) out.append(widths_[c] - width, ' ');
      out += cells[c];
      continue;
    }
    if (width <= widths_[c]) {
      out += cells[c];
    } else {
      const std::string cut = fit_to_width(cells[c], widths_[c]);
      width = display_width(cut);
      out += cut;
    }
    if (width < widths_[c]) out.append(widths_[c] - width, ' ');
  }
  while (out.size() > start && out.back() == ' ') out.pop_back();
  out += '\n';
}

void TableLayout::append_header(std::string& out) const {
  std::vector<std::string> headers;
  headers.reserve(columns_.size());
  for (const auto& column : columns_) headers.emplace_back(column.header);
  append_line(out, headers);
}

std::string render_table(std::span<const TableColumn> columns,
                         const std::vector<std::vector<std::string>>& rows,
                         const TableStyle& style) {
  TableLayout layout(columns, style.header);
  for (const auto& row : rows) layout.measure(row);
  layout.fit(style.width);
  std::string out;
  if (style.header) layout.append_header(out);
  for (const auto& row : rows) layout.append_line(out, row);
  return out;
}

}  // namespace vessa_cli
