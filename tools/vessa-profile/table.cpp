#include "table.hpp"

#include <algorithm>
#include <cassert>

#include "display.hpp"
#include "vessa_io/text.hpp"

namespace vessa_cli {

namespace {

// Text columns are not cut below this before numeric columns are left out, so that a cut name
// still says something.
constexpr std::size_t shortest_text_column = 8;
constexpr std::size_t column_gap = 2;
// The distinct texts kept per column: enough for every name of a real table; beyond it the
// texts seen so far decide how far the column may be cut, so memory stays bounded.
constexpr std::size_t most_tracked_texts = std::size_t{1} << 16;

[[nodiscard]] bool continues_character(std::string_view text, std::size_t position) {
  return position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0U) == 0x80U;
}

// The narrowest column in which `left` and `right` (distinct) still look different once cut.
[[nodiscard]] std::size_t width_telling_apart(std::string_view left, std::string_view right) {
  std::size_t common =
      static_cast<std::size_t>(std::ranges::mismatch(left, right).in1 - left.begin());
  while (common > 0 && (continues_character(left, common) || continues_character(right, common))) {
    --common;
  }
  const std::size_t whole = std::max(display_width(left), display_width(right));
  // The common part and one more character, then the ellipsis; a mark of no width after the
  // common part can need more, which the loop finds.
  std::size_t width = std::min(display_width(left.substr(0, common)) + 2, whole);
  while (width < whole && fit_to_width(left, width) == fit_to_width(right, width)) ++width;
  return width;
}

// The narrowest column in which every two of `texts` look different. Texts in sorted order
// share their longest prefixes with a neighbour, so neighbours decide.
[[nodiscard]] std::size_t width_telling_apart(const std::set<std::string, std::less<>>& texts) {
  std::size_t width = 1;
  const std::string* previous = nullptr;
  for (const auto& text : texts) {
    if (previous != nullptr) width = std::max(width, width_telling_apart(*previous, text));
    previous = &text;
  }
  return width;
}

// Where to split a header onto two lines so that its wider line is narrowest; npos when it has
// no space.
[[nodiscard]] std::size_t best_split(std::string_view header) {
  std::size_t best = std::string_view::npos;
  std::size_t best_width = display_width(header);
  for (std::size_t at = header.find(' '); at != std::string_view::npos;
       at = header.find(' ', at + 1)) {
    const std::size_t width =
        std::max(display_width(header.substr(0, at)), display_width(header.substr(at + 1)));
    if (width < best_width) {
      best = at;
      best_width = width;
    }
  }
  return best;
}

// The bytes of the longest start of `text` that fits `width` columns, cut between characters.
[[nodiscard]] std::size_t prefix_within(std::string_view text, std::size_t width) {
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t next = end + std::max<std::size_t>(vessa_io::utf8_sequence_length(text, end), 1);
    while (continues_character(text, next)) ++next;
    if (display_width(text.substr(0, next)) > width) break;
    end = next;
  }
  return end;
}

}  // namespace

TableLayout::TableLayout(std::span<const TableColumn> columns, const TableStyle& style)
    : columns_(columns.begin(), columns.end()),
      width_(style.width),
      header_(style.header),
      cell_widths_(columns_.size(), 0),
      header_splits_(columns_.size(), std::string_view::npos),
      shown_(columns_.size(), true),
      texts_(columns_.size()) {
  for (const auto& column : columns_) {
    widths_.push_back(header_ ? display_width(column.header) : 0);
  }
}

void TableLayout::measure(std::span<const std::string> cells) {
  assert(cells.size() == widths_.size());
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const std::size_t width = display_width(cells[c]);
    widths_[c] = std::max(widths_[c], width);
    cell_widths_[c] = std::max(cell_widths_[c], width);
    // Texts are kept only when a width may cut them.
    auto& texts = texts_[c];
    if (!width_ || columns_[c].numeric || columns_[c].rank == 0) continue;
    if (texts.size() < most_tracked_texts) texts.insert(cells[c]);
  }
}

void TableLayout::fit() {
  if (!width_ || widths_.empty()) return;
  const std::size_t limit = *width_;
  const std::size_t count = widths_.size();
  const auto total = [&] {
    std::size_t sum = 0;
    std::size_t shown = 0;
    for (std::size_t c = 0; c < count; ++c) {
      if (!shown_[c]) continue;
      sum += widths_[c];
      ++shown;
    }
    return sum + column_gap * (shown > 0 ? shown - 1 : 0);
  };
  if (total() <= limit) return;
  const std::vector<std::size_t> full = widths_;

  // Numeric headers on two lines, the most room gained first.
  std::vector<std::size_t> splits(count, std::string_view::npos);
  std::vector<std::size_t> split_widths(count, 0);
  std::vector<std::size_t> by_gain;
  for (std::size_t c = 0; c < count; ++c) {
    const std::string_view header = columns_[c].header;
    if (!header_ || !columns_[c].numeric) continue;
    splits[c] = best_split(header);
    if (splits[c] == std::string_view::npos) continue;
    split_widths[c] = std::max({cell_widths_[c], display_width(header.substr(0, splits[c])),
                                display_width(header.substr(splits[c] + 1))});
    by_gain.push_back(c);
  }
  std::ranges::stable_sort(by_gain, std::greater<>(),
                           [&](std::size_t c) { return widths_[c] - split_widths[c]; });
  for (const std::size_t c : by_gain) {
    if (total() <= limit) break;
    header_splits_[c] = splits[c];
    widths_[c] = split_widths[c];
  }

  // Cuts the widest text column down to the next widest, or as far as the line needs, while
  // one is wider than its floor.
  const auto cut_texts = [&](const auto& floor_of) {
    std::size_t now = total();
    while (now > limit) {
      std::size_t widest = count;
      for (std::size_t c = 0; c < count; ++c) {
        if (!shown_[c] || columns_[c].numeric || widths_[c] <= floor_of(c)) continue;
        if (widest == count || widths_[c] > widths_[widest]) widest = c;
      }
      if (widest == count) return;
      std::size_t next = floor_of(widest);
      for (std::size_t c = 0; c < count; ++c) {
        if (c != widest && shown_[c] && !columns_[c].numeric && widths_[c] < widths_[widest]) {
          next = std::max(next, widths_[c]);
        }
      }
      const std::size_t cut =
          std::max<std::size_t>(std::min(widths_[widest] - next, now - limit), 1);
      widths_[widest] -= cut;
      now -= cut;
    }
  };
  std::vector<std::size_t> floors(count, 0);
  for (std::size_t c = 0; c < count; ++c) {
    if (columns_[c].numeric) continue;
    // Texts of rank 0 are details, not names: any cut of them will do.
    const std::size_t header_width = header_ ? display_width(columns_[c].header) : 0;
    const std::size_t apart = columns_[c].rank == 0 ? 0 : width_telling_apart(texts_[c]);
    floors[c] = std::min(full[c], std::max({header_width, shortest_text_column, apart}));
  }

  // Leaves out columns that `may_go`, the lowest rank first and the rightmost first among
  // equals, never the first column, until the line fits.
  std::vector<std::size_t> left_out;
  const auto leave_out = [&](const auto& may_go) {
    while (total() > limit) {
      std::size_t chosen = count;
      for (std::size_t c = count; c-- > 1;) {
        if (!shown_[c] || !may_go(c)) continue;
        if (chosen == count || columns_[c].rank < columns_[chosen].rank) chosen = c;
      }
      if (chosen == count) return;
      shown_[chosen] = false;
      left_out.push_back(chosen);
    }
  };
  const auto minor = [&](std::size_t c) { return columns_[c].numeric || columns_[c].rank == 0; };
  const auto shown_numbers = [&] {
    std::size_t n = 0;
    for (std::size_t c = 0; c < count; ++c) {
      if (shown_[c] && columns_[c].numeric) ++n;
    }
    return n;
  };
  // Numbers go before any name is cut, but one stays while names can still be cut apart.
  leave_out(
      [&](std::size_t c) { return minor(c) && (!columns_[c].numeric || shown_numbers() > 1); });
  cut_texts([&](std::size_t c) { return floors[c]; });
  leave_out(minor);
  // On the narrowest lines texts are cut until distinct ones may look alike, then any column
  // goes.
  cut_texts([](std::size_t) { return std::size_t{1}; });
  leave_out([](std::size_t) { return true; });

  // Room left over brings columns back, the last left out first, then goes to texts and to
  // headers on one line.
  for (auto c = left_out.rbegin(); c != left_out.rend(); ++c) {
    const std::size_t width = columns_[*c].numeric ? widths_[*c] : floors[*c];
    if (total() + column_gap + width > limit) continue;
    widths_[*c] = width;
    shown_[*c] = true;
  }
  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t now = total();
    if (!shown_[c] || columns_[c].numeric || now >= limit) continue;
    widths_[c] += std::min(full[c] - widths_[c], limit - now);
  }
  for (std::size_t c = 0; c < count; ++c) {
    if (!shown_[c] || header_splits_[c] == std::string_view::npos) continue;
    if (total() + full[c] - widths_[c] > limit) continue;
    widths_[c] = full[c];
    header_splits_[c] = std::string_view::npos;
  }
}

void TableLayout::append_line(std::string& out, std::span<const std::string> cells) const {
  assert(cells.size() == widths_.size());
  const std::size_t start = out.size();
  bool first = true;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (!shown_[c]) continue;
    if (!first) out.append(column_gap, ' ');
    first = false;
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
  std::string left_out;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (shown_[c]) continue;
    left_out += left_out.empty() ? "" : ", ";
    left_out += columns_[c].header;
  }
  if (!left_out.empty() && width_) {
    out += wrap_to_width(left_out + " not shown, to fit " + std::to_string(*width_) +
                             " columns (--width 0 shows them)\n",
                         width_);
  }
  std::vector<std::string> top;
  std::vector<std::string> bottom;
  bool split = false;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const std::string_view header = columns_[c].header;
    const std::size_t at = header_splits_[c];
    split = split || (shown_[c] && at != std::string_view::npos);
    top.emplace_back(at == std::string_view::npos ? std::string_view() : header.substr(0, at));
    bottom.emplace_back(at == std::string_view::npos ? header : header.substr(at + 1));
  }
  if (split) append_line(out, top);
  append_line(out, bottom);
}

std::string render_table(std::span<const TableColumn> columns,
                         const std::vector<std::vector<std::string>>& rows,
                         const TableStyle& style) {
  TableLayout layout(columns, style);
  for (const auto& row : rows) layout.measure(row);
  layout.fit();
  std::string out;
  if (style.header) layout.append_header(out);
  for (const auto& row : rows) layout.append_line(out, row);
  return out;
}

std::string wrap_to_width(std::string_view text, std::optional<std::size_t> width) {
  if (!width) return std::string(text);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Whole words while they fit; a word wider than a line is broken where the line ends.
    while (display_width(line) > *width) {
      std::size_t cut = line.find(' ');
      if (cut == std::string_view::npos || display_width(line.substr(0, cut)) > *width) {
        cut = std::max<std::size_t>(prefix_within(line, *width), 1);
        out += line.substr(0, cut);
        out += '\n';
        line.remove_prefix(cut);
        continue;
      }
      for (std::size_t at = line.find(' ', cut + 1); at != std::string_view::npos;
           at = line.find(' ', at + 1)) {
        if (display_width(line.substr(0, at)) > *width) break;
        cut = at;
      }
      out += line.substr(0, cut);
      out += '\n';
      line.remove_prefix(std::min(line.find_first_not_of(' ', cut), line.size()));
    }
    out += line;
    if (end != std::string_view::npos) out += '\n';
  }
  return out;
}

}  // namespace vessa_cli
