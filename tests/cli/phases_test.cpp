// The phases and tiles commands: who the example's tiles wait for, the stragglers planted in a
// generated bulk-synchronous run named from the shell, and the filters they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bulk_synchronous.hpp"
#include "tool_runner.hpp"

namespace vessa_cli_test {
namespace {

// A CSV output's records as fields, the header first; the outputs checked hold no quoted field.
using Records = std::vector<std::vector<std::string>>;

// Splits at each newline and comma without regard to quotes. Empty text gives no records, an empty
// line gives a record with no fields, and an empty last field is dropped: "a,b," yields two
// fields, not three.
[[nodiscard]] Records csv_records(const std::string& text) {
  Records records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // With CRLF line ends the last column's name and values would otherwise keep the '\r', and a
    // lookup of that column by name would miss it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto& fields = records.emplace_back();
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, ',')) fields.push_back(field);
  }
  return records;
}

// The field of `record` in the column named `name` of the header `records[0]`.
[[nodiscard]] const std::string& field(const Records& records, std::size_t record,
                                       const std::string& name) {
  // Needs at least a header record, so callers assert the record count first. The returned
  // reference points into `records` and lives no longer than it does.
  const auto& header = records.front();
  const auto at = std::ranges::find(header, name);
  // This check does not stop the function: for a missing column the index equals the header's
  // width, and the bounds-checked at() below throws for a record no wider than the header.
  EXPECT_NE(at, header.end()) << name;
  return records.at(record).at(static_cast<std::size_t>(at - header.begin()));
}

TEST(PhasesCommand, NamesWhoTheExampleTilesWaitFor) {
  const ToolRun run = run_tool({"phases", "--format", "csv", example_report()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Records records = csv_records(run.out);
  // The header and two barriers, both of phase 2: epoch 0 in record 1 and epoch 1 in record 2.
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(field(records, 1, "phase") + "/" + field(records, 1, "epoch"), "2/0");
  EXPECT_EQ(field(records, 1, "latecomer_tile"), "1");
  EXPECT_EQ(field(records, 1, "wait_cycles"), "1290");
  EXPECT_EQ(field(records, 2, "phase") + "/" + field(records, 2, "epoch"), "2/1");
  EXPECT_EQ(field(records, 2, "latecomer_tile"), "2");

  // The table says where the run loses most time, and --phase keeps barriers of those phases.
  const ToolRun table = run_tool({"phases", example_report()});
  // The average agrees with the CSV's total above: 1290 wait cycles over 3 waiting tiles is 430.
  EXPECT_NE(table.out.find("phase 2/0: 3 tiles wait 430 cycles on average for tile 1; balancing "
                           "it would save 325 cycles"),
            std::string::npos)
      << table.out;
  // Both barriers of the example belong to phase 2, so asking for phase 1 leaves the header alone
  // and still prints it.
  const ToolRun none = run_tool({"phases", "--phase", "1", "--format", "csv", example_report()});
  EXPECT_EQ(csv_records(none.out).size(), 1U);
}

TEST(PhasesCommand, NamesEveryPlantedStragglerFromTheShell) {
  for (const char* layout : {"superstep", "kind"}) {
    SCOPED_TRACE(layout);
    // These values must match the generate arguments below, the seed included: the expected
    // stragglers are computed from this shape in the test, while the report comes from the tool's
    // own run.
    vessa_generator::BulkSynchronousShape shape{.tiles = 48,
                                                .samples_per_tile = 200,
                                                .kernels = 30,
                                                .phases = 8,
                                                .epochs = 2,
                                                .stragglers = 3,
                                                .straggler_barriers = 2,
                                                .imbalance_percent = 250,
                                                .seed = 11};
    // For "superstep" the shape keeps its default layout.
    if (std::string(layout) == "kind") shape.layout = vessa_generator::PhaseLayout::PerKind;
    const auto planted = vessa_generator::planted_stragglers(shape);
    // 3 stragglers, each late at 2 barriers, make 6 planted entries.
    ASSERT_EQ(planted.size(), 6U);
    const std::string path = scratch_directory() + "/bsp.json";
    const ToolRun generated =
        run_tool({"generate", "--shape",     "bsp", "--layout",     layout, "--tiles",
                  "48",       "--samples",   "200", "--kernels",    "30",   "--phases",
                  "8",        "--epochs",    "2",   "--stragglers", "3",    "--straggler-barriers",
                  "2",        "--imbalance", "250", "--seed",       "11",   "-o",
                  path});
    ASSERT_EQ(generated.status, 0) << generated.err;

    const ToolRun phases = run_tool({"phases", "--format", "csv", path});
    ASSERT_EQ(phases.status, 0) << phases.err;
    const Records barriers = csv_records(phases.out);
    // 8 phases in each of 2 epochs make 16 barriers, plus the header.
    ASSERT_EQ(barriers.size(), 17U);
    // A tile is planted at several barriers; the set keeps it once, for the comparison with the
    // ranking below.
    std::set<std::string> straggler_tiles;
    for (const auto& straggler : planted) {
      straggler_tiles.insert(std::to_string(straggler.tile));
      // Index 0 is the header, which the search skips, so 0 can stand for "not found".
      std::size_t found = 0;
      for (std::size_t i = 1; i < barriers.size(); ++i) {
        if (field(barriers, i, "phase") == std::to_string(straggler.phase) &&
            field(barriers, i, "epoch") == std::to_string(straggler.epoch)) {
          found = i;
        }
      }
      // Fatal, since the next line would otherwise read the header's own text as a tile number.
      ASSERT_NE(found, 0U) << straggler.phase << "/" << straggler.epoch;
      EXPECT_EQ(field(barriers, found, "latecomer_tile"), std::to_string(straggler.tile));
    }

    const ToolRun tiles = run_tool({"tiles", "--limit", "3", "--format", "csv", path});
    ASSERT_EQ(tiles.status, 0) << tiles.err;
    const Records first = csv_records(tiles.out);
    // The header and the three tiles that --limit lets through, as many as there are stragglers.
    ASSERT_EQ(first.size(), 4U);
    std::set<std::string> ranked;
    for (std::size_t i = 1; i < first.size(); ++i) {
      ranked.insert(field(first, i, "physical_tile"));
      // Late at its planted barriers at least; by chance at others too.
      EXPECT_GE(std::stoul(field(first, i, "latecomer_count")), 2U);
    }
    // Comparing sets leaves the order among the three open, but no other tile may take one of
    // their places.
    EXPECT_EQ(ranked, straggler_tiles);
  }
}

TEST(PhasesCommand, RefusesFiltersThatCutSupersteps) {
  // `message` is a fragment looked for anywhere in standard error, so a case pins only the part
  // that tells its refusal apart.
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const std::string example = example_report();
  // The first five cases are filters that would remove samples. The other four are an option of
  // another command, one that does not fit the format, an unknown value, and one that needs
  // another shape.
  const Case cases[] = {
      {{"phases", "--kind", "compute", example}, "phases: --kind would take samples out"},
      {{"phases", "--kernel", "gemm-f16", example}, "phases: --kernel would take samples out"},
      {{"phases", "--operation", "layer", example}, "phases: --operation would take"},
      {{"phases", "--at", "100", example}, "phases: --at would take samples out"},
      {{"tiles", "--metadata", "block", example}, "tiles: --metadata would take samples out"},
      {{"tiles", "--phase", "2", example}, "tiles: --phase applies to 'phases'"},
      {{"tiles", "--format", "json", "--no-header", example}, "--no-header applies"},
      {{"phases", "--order", "late", example}, "choose one of time, recoverable, wait, span"},
      {{"generate", "--tiles", "2", "--samples", "2", "--imbalance", "300"},
       "--imbalance applies with --shape bsp"},
  };
  for (const Case& test : cases) {
    // The label takes the first two arguments, so each case needs at least two.
    SCOPED_TRACE(test.arguments.front() + " " + test.arguments[1]);
    const ToolRun run = run_tool(test.arguments);
    // A refusal exits with 2 and leaves standard output empty, so a reader of the output never
    // gets part of an answer.
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find(test.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace vessa_cli_test
