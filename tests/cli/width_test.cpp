// Tables kept within a line width: every line of every table command fits, and names that differ
// still differ on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "display.hpp"
#include "tool_runner.hpp"

namespace vessa_cli_test {
namespace {

[[nodiscard]] std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The rows of a table without headers: every line up to the first blank one.
[[nodiscard]] std::vector<std::string_view> first_table(std::string_view text) {
  auto lines = lines_of(text);
  const auto blank = std::ranges::find(lines, std::string_view());
  lines.erase(blank, lines.end());
  return lines;
}

TEST(TableWidth, EveryLineFitsAndDistinctNamesStayDistinct) {
  // Generated kernels share long prefixes ("scatter_01", "scatter_02"), as real ones do.
  const std::string directory = scratch_directory();
  const std::string base = directory + "/base.json";
  const std::string current = directory + "/new.json";
  for (const auto& [path, seed] : {std::pair{base, "1"}, std::pair{current, "2"}}) {
    const auto generated = run_tool({"generate", "--tiles", "6", "--samples", "40", "--kernels",
                                     "30", "--seed", seed, "-o", path});
    ASSERT_EQ(generated.status, 0) << generated.err;
  }
  struct Command {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Command commands[] = {
      {"query by kernel with samples", {"query", "--samples", "5", base}},
      {"query by operation", {"query", "--group-by", "operation", base}},
      {"samples", {"samples", "--limit", "20", base}},
      {"calibration", {"calibrate", "--target", "t", "--build-id", "b", "--format", "table", base}},
      {"diff", {"diff", base, current}},
  };
  constexpr std::size_t widths[] = {24, 33, 52, 80, 100};
  for (const std::size_t width : widths) {
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(command.name) + " at " + std::to_string(width));
      auto arguments = command.arguments;
      arguments.insert(arguments.begin() + 1, {"--width", std::to_string(width)});
      const auto shown = run_tool(arguments);
      ASSERT_EQ(shown.status, 0) << shown.err;
      for (const auto line : lines_of(shown.out)) {
        EXPECT_LE(vessa_cli::display_width(line), width) << line;
      }
    }
  }

  // The terminal's width applies without --width.
  constexpr unsigned short terminal_widths[] = {40, 100};
  for (const unsigned short columns : terminal_widths) {
    const auto shown = run_tool_on_terminal({"query", "--samples", "3", base}, columns);
    ASSERT_EQ(shown.status, 0) << shown.err;
    for (const auto line : lines_of(shown.out)) {
      EXPECT_LE(vessa_cli::display_width(line), columns) << line;
    }
  }

  // The group names, as listed without headers and without a limit, against what a narrow
  // line shows of them: its cell is the line up to the first gap of two spaces.
  for (const std::string grouping : {"kernel", "operation"}) {
    const auto whole = run_tool({"query", "--group-by", grouping, "--no-header", "--columns",
                                 "name", "--width", "0", base});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto names = first_table(whole.out);
    std::size_t longest = 0;
    for (const auto name : names) longest = std::max(longest, vessa_cli::display_width(name));
    for (const std::size_t width : {longest, longest + 9, std::size_t{100}}) {
      SCOPED_TRACE(grouping + " at " + std::to_string(width));
      const auto narrow = run_tool(
          {"query", "--group-by", grouping, "--no-header", "--width", std::to_string(width), base});
      ASSERT_EQ(narrow.status, 0) << narrow.err;
      std::set<std::string_view> shown;
      for (const auto line : first_table(narrow.out)) shown.insert(line.substr(0, line.find("  ")));
      EXPECT_EQ(shown.size(), names.size());
    }
  }
}

}  // namespace
}  // namespace vessa_cli_test
