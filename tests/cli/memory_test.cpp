// The tool short of memory: under a lowered address-space limit a read ends with the reader's
// error and status 2, never a signal, and generating a report takes memory by the samples it
// writes, not by the kernels and phases it may draw them from.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "address_space.hpp"
#include "tool_runner.hpp"

namespace vessa_cli_test {
namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

TEST(ShortOfMemory, AReadEndsWithTheReadersErrorAndStatusTwo) {
  if (!vessa_test::address_space_can_be_limited) GTEST_SKIP() << "sanitizers reserve the space";
  const std::string directory = scratch_directory();
  const std::string report = directory + "/run.json";
  ASSERT_EQ(run_tool({"generate", "--tiles", "32", "--samples", "8000", "-o", report}).status, 0);
  // From a limit that the reader's guard takes in time to one where allocations fail first.
  for (const std::size_t limit : {100 * mib, 160 * mib}) {
    SCOPED_TRACE(limit);
    const ToolRun run = run_tool_with_memory_limit({"query", report}, limit);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("vessa-profile: " + report +
                                    ": the report does not fit in the memory available"))
        << run.err;
  }
}

TEST(ShortOfMemory, GeneratingTakesMemoryByTheSamplesWritten) {
  if (!vessa_test::address_space_can_be_limited) GTEST_SKIP() << "sanitizers reserve the space";
  const ToolRun run = run_tool_with_memory_limit(
      {"generate", "--tiles", "1", "--samples", "20", "--phases", "100000000", "--kernels",
       "100000000", "--epochs", "3", "-o", "-"},
      256 * mib);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"samples\""), std::string::npos);
}

}  // namespace
}  // namespace vessa_cli_test
