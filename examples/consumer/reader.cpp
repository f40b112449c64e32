// Reads examples/report.json, named on the command line, and prints its busiest compute kernel.
#include <cstdlib>
#include <iostream>
#include <string>
#include <variant>
#include <vessa_io/report_reader.hpp>
#include <vessa_profile/vessa_profile.hpp>

// The exit status carries the verdict: a wrong argument count, a failed read and an unexpected
// answer each end in EXIT_FAILURE.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vessa_reader_consumer REPORT\n";
    return EXIT_FAILURE;
  }
  const std::string path = argv[1];
  auto read = vessa_io::read_report_file(path);
  // get_if gives null when the result holds a report, so this branch runs only for a read error.
  if (const auto* error = std::get_if<vessa_io::ReadError>(&read)) {
    std::cerr << vessa_io::describe(*error) << '\n';
    return EXIT_FAILURE;
  }
  // This refers into `read`, which must therefore stay alive and unchanged until the last use of
  // `report`. The return above has already ruled out the error alternative, on which std::get
  // would throw.
  const vessa_package::ProfileReport& report = std::get<vessa_io::ReadReport>(read).report;

  vessa_profile::Query query;
  query.kind = vessa_profile::StepKind::Compute;
  const vessa_profile::QueryReport result = vessa_profile::query(report, query);

  // 16 compute samples in 3 kernels, gemm-f16 the busiest.
  if (result.matched_sample_count != 16 || result.groups.size() != 3 ||
      result.groups[0].name != "gemm-f16" || result.groups[0].phase_cycles != 16610) {
    std::cerr << "unexpected answer for " << path << " from the installed reader\n";
    return EXIT_FAILURE;
  }
  std::cout << path << ": " << result.groups[0].name << ", " << result.groups[0].phase_cycles
            << " phase cycles of " << result.profile_span_cycles << '\n';
  return EXIT_SUCCESS;
}
