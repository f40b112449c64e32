// What the tool shows a person: widths of text on a terminal, tables cut to a line, groups in
// natural and program order, and suggestions for mistyped names.
#include "display.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "group_order.hpp"
#include "suggest.hpp"
#include "table.hpp"

namespace vessa_cli {
namespace {

TEST(DisplayWidth, CountsTerminalColumns) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t width;
  };
  // Widths differ from both byte and code point counts: "d\xC3\xA9j\xC3\xA0" is six bytes but four
  // columns, and the jamo pair is a consonant of two columns plus a vowel of none. The joiner's
  // literal is split before "b" because a hex escape takes every hex digit that follows, and b is
  // one.
  const Case cases[] = {
      {"ASCII", "gemm-f16", 8},
      {"Latin letters of two bytes", "d\xC3\xA9j\xC3\xA0", 4},
      {"CJK ideographs are wide", "\xE8\xA1\x8C\xE5\x88\x97", 4},
      {"fullwidth forms are wide", "\xEF\xBC\xA1\xEF\xBC\xA2", 4},
      {"an emoji is wide", "\xF0\x9F\x9A\x80", 2},
      {"a combining accent takes no column", "e\xCC\x81", 1},
      {"a zero-width joiner takes no column",
       "a\xE2\x80\x8D"
       "b",
       2},
      {"Hangul jamo vowels join their consonant", "\xE1\x84\x80\xE1\x85\xA1", 2},
      {"a byte that is not UTF-8 takes one", "a\xFF", 2},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(display_width(test.text), test.width);
  }
}

TEST(FitToWidth, CutsBetweenCharactersWithAnEllipsis) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t columns;
    std::string expected;
  };
  // The ellipsis takes one of the columns allowed. At 8, "layer1/" fills seven and the ellipsis
  // the eighth; at 4, one ideograph and the ellipsis make three, since a second ideograph would
  // make five.
  const Case cases[] = {
      {"fits", "layer1/matmul", 13, "layer1/matmul"},
      {"cut", "layer1/matmul", 8, "layer1/\xE2\x80\xA6"},
      // A wide character that would cross the limit stays out whole.
      {"wide characters", "\xE8\xA1\x8C\xE5\x88\x97\xE8\xA1\x8C", 4, "\xE8\xA1\x8C\xE2\x80\xA6"},
      // The accent stays with its letter.
      {"combining mark",
       "e\xCC\x81"
       "e\xCC\x81"
       "e\xCC\x81",
       2, "e\xCC\x81\xE2\x80\xA6"},
      {"one column", "abc", 1, "\xE2\x80\xA6"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string cut = fit_to_width(test.text, test.columns);
    EXPECT_EQ(cut, test.expected);
    // A bound rather than an equality, because a wide character left out whole can leave a column
    // unused.
    EXPECT_LE(display_width(cut), test.columns);
  }
}

TEST(RenderTable, NarrowsHeadersThenLeavesOutNumbersBeforeCuttingNames) {
  // The flag right-aligns a column, as the numbers are in the expected tables. The last value
  // ranks a column for leaving out: note, at 0, goes first, and share, at 2, outlasts p50, which
  // keeps the default.
  const TableColumn columns[] = {{"name", false},
                                 {"note", false, 0},
                                 {"work cycles", true},
                                 {"p50", true},
                                 {"share", true, 2}};
  // The first name is six bytes but four columns wide, so padding counted in bytes would set its
  // row two columns too far left. The other two names differ only in their last character, which
  // decides how far they may be cut.
  const std::vector<std::vector<std::string>> rows{
      {"\xE8\xA1\x8C\xE5\x88\x97", "short", "1,200", "40", "1.0%"},
      {"scatter_attention_01", "a longer note", "7", "3", "99.0%"},
      {"scatter_attention_02", "-", "70", "30", "0.0%"},
  };
  struct Case {
    const char* name;
    TableStyle style;
    std::string expected;
  };
  // With gaps of two, the full table takes 20+13+11+3+5 and four gaps, 60 columns; breaking "work
  // cycles" over two lines saves five, exactly 55. At 36, dropping the note still leaves 40, and
  // dropping p50 as well gives 35. At 26 without a header, the names and work cycles need 27, but
  // the names and p50 only 24, so p50 is the figure that returns.
  const Case cases[] = {
      {"without a width, as measured",
       {true, std::nullopt},
       "name                  note           work cycles  p50  share\n"
       "\xE8\xA1\x8C\xE5\x88\x97                  short                1,200   40   1.0%\n"
       "scatter_attention_01  a longer note            7    3  99.0%\n"
       "scatter_attention_02  -                       70   30   0.0%\n"},
      // A header on two lines is enough, and nothing else changes.
      {"one column short",
       {true, 55},
       "                                       work\n"
       "name                  note           cycles  p50  share\n"
       "\xE8\xA1\x8C\xE5\x88\x97                  short           1,200   40   1.0%\n"
       "scatter_attention_01  a longer note       7    3  99.0%\n"
       "scatter_attention_02  -                  70   30   0.0%\n"},
      // The note, a detail, goes first, then the rightmost figure of the lowest rank; the names
      // stay whole.
      {"a narrow line",
       {true, 36},
       "note, p50 not shown, to fit 36\n"
       "columns (--width 0 shows them)\n"
       "                        work\n"
       "name                  cycles  share\n"
       "\xE8\xA1\x8C\xE5\x88\x97                   1,200   1.0%\n"
       "scatter_attention_01       7  99.0%\n"
       "scatter_attention_02      70   0.0%\n"},
      // Only their last character tells the names apart, so they are not cut: the figures go,
      // and one that fits in the room left comes back.
      {"names that must stay whole",
       {false, 26},
       "\xE8\xA1\x8C\xE5\x88\x97                  40\n"
       "scatter_attention_01   3\n"
       "scatter_attention_02  30\n"},
      {"the narrowest lines",
       {false, 12},
       "\xE8\xA1\x8C\xE5\x88\x97\n"
       "scatter_att\xE2\x80\xA6\n"
       "scatter_att\xE2\x80\xA6\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string table = render_table(columns, rows, test.style);
    EXPECT_EQ(table, test.expected);
  }
}

TEST(WrapToWidth, BreaksLinesAtSpaces) {
  EXPECT_EQ(wrap_to_width("one two three\nfour", 8), "one two\nthree\nfour");
  // A word longer than the line is split at the width, not at its hyphens: "a-very" and "-long-"
  // are six characters each.
  EXPECT_EQ(wrap_to_width("a-very-long-word here", 6), "a-very\n-long-\nword\nhere");
  EXPECT_EQ(wrap_to_width("one two three", std::nullopt), "one two three");
}

TEST(NaturalOrder, ComparesNumbersInNamesByValue) {
  std::vector<std::string> names{"phase 10/0", "phase 2/1", "phase 2/0", "phase 02/0",
                                 "tile 100",   "tile 9",    "Tile 1",    "phase"};
  // The sort is not stable, so natural_before itself must rank names whose numbers are equal in
  // value, such as "phase 02/0" and "phase 2/0", for the result to be fixed.
  std::ranges::sort(names, natural_before);
  // Outside numbers, case counts: "Tile 1" comes before "phase", as capitals do in byte order.
  EXPECT_EQ(names, (std::vector<std::string>{"Tile 1", "phase", "phase 02/0", "phase 2/0",
                                             "phase 2/1", "phase 10/0", "tile 9", "tile 100"}));
}

TEST(ArrangeGroups, OrdersByTimeOrNameAndReverses) {
  using vessa_profile::GroupSummary;
  const auto group = [](std::string name, std::uint64_t first_offset) {
    GroupSummary summary;
    summary.name = std::move(name);
    summary.first_offset = first_offset;
    return summary;
  };
  // As the library returns them for SortBy::Name: in byte order.
  const std::vector<GroupSummary> by_bytes{group("phase 1/0", 50), group("phase 10/0", 0),
                                           group("phase 2/0", 50)};
  const auto names = [](const std::vector<GroupSummary>& groups) {
    std::vector<std::string> out;
    out.reserve(groups.size());
    for (const auto& summary : groups) out.push_back(summary.name);
    return out;
  };
  struct Case {
    GroupOrder order;
    bool reverse;
    std::vector<std::string> expected;
  };
  // By time, phase 10/0 starts at 0 and leads; the two groups at 50 are ordered by natural name.
  // Reversing turns the whole order round, ties included. For PhaseCycles the expected result is
  // the input exactly reversed, still in byte order rather than natural order.
  const Case cases[] = {
      {GroupOrder::Time, false, {"phase 10/0", "phase 1/0", "phase 2/0"}},
      {GroupOrder::Time, true, {"phase 2/0", "phase 1/0", "phase 10/0"}},
      {GroupOrder::Name, false, {"phase 1/0", "phase 2/0", "phase 10/0"}},
      {GroupOrder::PhaseCycles, true, {"phase 2/0", "phase 10/0", "phase 1/0"}},
  };
  for (const auto& test : cases) {
    // Each case starts from a fresh copy, since arrange_groups reorders the vector it is given.
    auto groups = by_bytes;
    arrange_groups(groups, test.order, test.reverse);
    EXPECT_EQ(names(groups), test.expected);
  }
}

TEST(NearestName, SuggestsOnlyWhatIsNear) {
  const std::vector<std::string> names{"query", "samples", "calibrate", "generate", "help"};
  struct Case {
    const char* typed;
    std::optional<std::string> expected;
  };
  // "cal" is six insertions away from "calibrate" and is still matched, as its beginning. The
  // empty text begins every name too, yet must suggest nothing.
  const Case cases[] = {
      {"qeury", "query"},   {"sample", "samples"},   {"calibrte", "calibrate"},
      {"cal", "calibrate"}, {"genrate", "generate"}, {"frobnicate", std::nullopt},
      {"", std::nullopt},   {"xyzzy", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.typed);
    EXPECT_EQ(nearest_name(test.typed, names), test.expected);
  }
  // Swapping two neighbouring letters counts as one edit; with substitutions alone it would be
  // two.
  EXPECT_EQ(edit_distance("qeury", "query"), 1u);
  // Two substitutions, k to s and e to i, and an added g.
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
}

}  // namespace
}  // namespace vessa_cli
