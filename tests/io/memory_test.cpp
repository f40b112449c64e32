// Reading short of memory: the limit a reading takes by default from what the system says, and a
// reading whose allocations fail, on the caller's thread or a parsing one, ending with the
// reader's error instead of ending the process.
#include "vessa_io_private/memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "address_space.hpp"
#include "realistic.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/report_reader.hpp"

namespace vessa_io {
namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

TEST(AvailableMemory, TheSmallestOfWhatEachSourceLeaves) {
  const std::string meminfo = "MemTotal:       32000000 kB\nMemAvailable:    1000000 kB\n";
  const std::uint64_t mem_available = 1000000 * 1024ULL;
  const std::string v1_unlimited = "9223372036854771712\n";
  const struct {
    const char* name;
    std::string meminfo, v2_limit, v2_usage, v1_limit, v1_usage;
    std::optional<std::uint64_t> address_space_limit;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"nothing tells", "", "", "", "", "", std::nullopt, std::nullopt},
      {"MemAvailable alone", meminfo, "", "", "", "", std::nullopt, mem_available},
      {"no MemAvailable line", "MemTotal: 5 kB\n", "", "", "", "", std::nullopt, std::nullopt},
      {"cgroup v2 below it", meminfo, "600000000\n", "100000000\n", "", "", std::nullopt,
       500000000},
      {"cgroup v2 without a limit", meminfo, "max\n", "100000000\n", "", "", std::nullopt,
       mem_available},
      {"cgroup v2 used up", meminfo, "600000000\n", "700000000\n", "", "", std::nullopt, 0},
      {"cgroup v1 below it", meminfo, "", "", "300000000\n", "100000000\n", std::nullopt,
       200000000},
      {"cgroup v1 without a limit", meminfo, "", "", v1_unlimited, "100000000\n", std::nullopt,
       mem_available},
      {"cgroup v1 alone", "", "", "", "300000000\n", "100000000\n", std::nullopt, 200000000},
      {"the address space below all", meminfo, "600000000\n", "100000000\n", "", "", 256 * mib,
       200 * mib},
      {"the address space alone", "", "", "", "", "", 256 * mib, 200 * mib},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryFacts facts{
        c.meminfo, c.v2_limit, c.v2_usage, c.v1_limit, c.v1_usage, c.address_space_limit, 56 * mib};
    EXPECT_EQ(available_memory(facts), c.expected);
  }
  EXPECT_EQ(default_memory_limit(std::nullopt), 0U);
  EXPECT_EQ(default_memory_limit(1000 * mib), 900 * mib);
  // Nothing left is a limit too, not the absence of one.
  EXPECT_EQ(default_memory_limit(0), 1U);
}

TEST(AvailableMemory, ThisProcessHasSomeAndItsAddressSpaceCounts) {
  const MemoryFacts facts = memory_facts();
  EXPECT_GT(facts.address_space_used, 0U);
  EXPECT_GT(available_memory(facts).value_or(0), 0U);
}

// Reads `text` with an address space that may grow by only `extra` bytes more, on `threads`
// threads and without a memory limit of the reader's own, and exits: with status 0 when the
// reading failed with the reader's out-of-memory error, 1 when it read the report, 2 for another
// error.
[[noreturn]] void read_short_of_memory(const std::string& text, unsigned threads,
                                       std::uint64_t extra) {
  const std::uint64_t limit = memory_facts().address_space_used + extra;
  const rlimit address_space{limit, limit};
  if (::setrlimit(RLIMIT_AS, &address_space) != 0) ::_exit(3);
  ReadOptions options;
  options.threads = threads;
  const auto read = parse_report("big", text, options);
  const auto* error = std::get_if<ReadError>(&read);
  if (error == nullptr) ::_exit(1);
  const bool expected =
      error->out_of_memory && describe(*error).starts_with(
                                  "big: the report does not fit in the memory available: "
                                  "reading stopped after ");
  ::_exit(expected ? 0 : 2);
}

TEST(ReadingShortOfMemory, EndsWithTheReadersErrorOnAnyThread) {
  if (!vessa_test::address_space_can_be_limited) GTEST_SKIP() << "sanitizers reserve the space";
  vessa_generator::RealisticShape shape;
  shape.tiles = 32;
  shape.samples_per_tile = 2000;
  const std::string text = report_json(vessa_generator::realistic_report(shape));
  // The model of the report takes more than the text; either exhausts what is left.
  // Each reading runs in a process of its own, started afresh, so that no memory freed by
  // earlier tests is there to take.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const unsigned threads : {1U, 4U}) {
    SCOPED_TRACE(threads);
    EXPECT_EXIT(read_short_of_memory(text, threads, 12 * mib), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace vessa_io
