// Builds a two-tile report, asks which kernel kept the machine busy longest, and prints it.
#include <cstdlib>
#include <iostream>
#include <vessa_package/report.hpp>
#include <vessa_profile/vessa_profile.hpp>

int main() {
  using vessa_package::ProfileStepKind;

  vessa_package::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  for (std::uint32_t tile = 0; tile < 2; ++tile) {
    vessa_package::TileProfile profile{tile, {}};
    vessa_package::CycleSample gemm;
    gemm.step.kind = ProfileStepKind::Compute;
    gemm.step.kernel = "gemm";
    // Tile 0 runs from 100 to 160, which is 60 cycles, and tile 1 from 101 to 160, which is 59.
    // The check below expects 60 phase cycles for the kernel, the longer of the two and not their
    // sum of 119.
    gemm.start_cycle = 100 + tile;
    gemm.end_cycle = 160;
    profile.samples.push_back(gemm);
    report.tiles.push_back(profile);
  }

  vessa_profile::Query query;
  query.kind = vessa_profile::StepKind::Compute;
  const vessa_profile::QueryReport result = vessa_profile::query(report, query);

  // The group count is tested first, so groups[0] is read only when exactly one group exists.
  if (result.groups.size() != 1 || result.groups[0].name != "gemm" ||
      result.groups[0].phase_cycles != 60) {
    std::cerr << "unexpected answer from the installed library\n";
    return EXIT_FAILURE;
  }
  std::cout << result.groups[0].name << ": " << result.groups[0].phase_cycles << " cycles, "
            << result.groups[0].average_active_tiles << " tiles active on average\n";
  return EXIT_SUCCESS;
}
