// Replays the committed fuzz corpus through the same decoding and checks as the fuzz harnesses,
// so every build's test run covers the inputs the fuzzers kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generator.hpp"
#include "oracle.hpp"

namespace {

// Reads each file in a harness's corpus directory, decodes its bytes into a case and expects the
// oracle check to return an empty text. The directory name passed to corpus_files and the decode
// function must belong together, since the same bytes decode differently as a query case and as a
// report list. Mismatches do not end the loop, so one run shows them for all files.
std::vector<std::filesystem::path> corpus_files(const std::string& harness) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path directory = std::filesystem::path(VESSA_FUZZ_CORPUS_DIR) / harness;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps the order of failures the same
  // between runs.
  std::ranges::sort(files);
  return files;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // Stream buffer iterators keep whitespace bytes, which formatted reading would skip. A file that
  // cannot be opened gives an empty vector.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(FuzzCorpus, QueryInputsMatchOracle) {
  const auto files = corpus_files("query_fuzzer");
  // Without this an empty directory would pass, as the loop would check nothing.
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    const auto bytes = read_bytes(path);
    const auto input = vessa_test::decode_query_case(bytes);
    EXPECT_EQ(vessa_test::check_query(input.report, input.query), "")
        << path << "\nreport: " << vessa_test::describe(input.report)
        << "\nquery: " << vessa_test::describe(input.query);
  }
}

TEST(FuzzCorpus, CalibrationInputsMatchOracle) {
  const auto files = corpus_files("calibration_fuzzer");
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    const auto bytes = read_bytes(path);
    const auto reports = vessa_test::decode_report_list(bytes);
    EXPECT_EQ(vessa_test::check_calibration(reports, "vessa21", "test-build"), "")
        << path << "\nreports: " << vessa_test::describe(reports);
  }
}

}  // namespace
