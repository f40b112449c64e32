#include "fuzz_checks.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "generator.hpp"
#include "oracle.hpp"

namespace vessa_fuzz {
namespace {

[[noreturn]] void fail(const std::string& problem, const std::string& input) {
  std::fprintf(stderr, "%s\n%s\n", problem.c_str(), input.c_str());
  std::abort();
}

}  // namespace

int check_query_input(const std::uint8_t* data, std::size_t size) {
  const auto input = vessa_test::decode_query_case(std::span(data, size));
  const std::string problem = vessa_test::check_query(input.report, input.query);
  if (!problem.empty()) {
    fail(problem, "report: " + vessa_test::describe(input.report) +
                      "\nquery: " + vessa_test::describe(input.query));
  }
  return 0;
}

int check_calibration_input(const std::uint8_t* data, std::size_t size) {
  const auto reports = vessa_test::decode_report_list(std::span(data, size));
  // The labels are copied unchanged; one plain and one awkward pair cover that.
  const bool plain = size % 2 == 0;
  const std::string problem = vessa_test::check_calibration(
      reports, plain ? "vessa21" : "", plain ? "test-build" : std::string("\xff\0", 2));
  if (!problem.empty()) fail(problem, "reports: " + vessa_test::describe(reports));
  return 0;
}

}  // namespace vessa_fuzz
