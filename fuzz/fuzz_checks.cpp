/*
 * Turns raw fuzzer bytes into reports, queries and labels, and runs the comparison helpers on
 * them. Each helper answers with a text that is empty when all agrees; any other text goes to
 * stderr with the decoded input, and the process aborts. Nothing is kept between calls, so an
 * input gives the same case on replay.
 */
#include "fuzz_checks.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "generator.hpp"
#include "oracle.hpp"
#include "partials.hpp"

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
  const std::string target = plain ? "vessa21" : "";
  // The explicit length 2 keeps the zero byte, at which a plain literal would end. An input of 7
  // bytes takes this pair, one of 6 the plain one.
  const std::string build_id = plain ? "test-build" : std::string("\xff\0", 2);
  const std::string problem = vessa_test::check_calibration(reports, target, build_id);
  if (!problem.empty()) fail(problem, "reports: " + vessa_test::describe(reports));
  // The distinct reports through partials, split as the input's size draws it.
  const auto distinct = vessa_test::distinct_reports(reports);
  // Seeding from the size alone makes the split repeatable for a saved input.
  auto source = vessa_test::seeded_source(size);
  const std::string difference = vessa_test::first_difference(
      vessa_profile::calibrate_profiles(distinct, target, build_id),
      vessa_test::calibrate_in_parts(distinct, source, target, build_id));
  if (!difference.empty()) {
    fail("partials changed " + difference, "reports: " + vessa_test::describe(distinct));
  }
  return 0;
}

}  // namespace vessa_fuzz
